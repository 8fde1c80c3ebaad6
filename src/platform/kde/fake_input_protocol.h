// KWin's fake input (org_kde_kwin_fake_input) as the KDE backend and its
// guardian speak it: the requests by their protocol names, calling into the
// loaded library (wayland_client.h first), and the interface's table.
#pragma once

#include <stdint.h>

#include "platform/wayland_client/wayland_client.h"

#include "kde-fake-input-client-protocol.h"

namespace keypress {

// keyboard_key came with version 4, the oldest the backend can post
// keys through: the version bound.
constexpr uint32_t kFakeInputVersion = 4;

}  // namespace keypress
