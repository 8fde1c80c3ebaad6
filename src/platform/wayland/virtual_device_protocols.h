// The protocols the Wayland backend speaks besides the core one: the
// virtual keyboard and the virtual pointer, their requests calling into the
// loaded library as the core protocol's do (wayland_client.h first).
#pragma once

#include "platform/wayland_client/wayland_client.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
