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

// A KWin that offers the fake input at this version or later (the one
// that added the device's destroy request) lets go of a device's keys when
// its client goes, however it went: a run killed outright leaves nothing
// down there, and needs no guardian. One that offers less keeps them down
// until some client releases them. The version offered tells, whatever
// the version bound.
constexpr uint32_t kReleasesAGoneClientsKeysVersion = 5;

// Whether a run on the compositor of `fakeInputVersion` (as offered) needs
// a guardian to let go of its keys should it be killed.
constexpr bool keepsAGoneClientsKeysDown(uint32_t fakeInputVersion) {
  return fakeInputVersion < kReleasesAGoneClientsKeysVersion;
}

}  // namespace keypress
