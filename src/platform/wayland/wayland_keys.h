// The keys the Wayland backend can post: for each of the platform's virtual
// key codes, the Linux input (evdev) code it sends and the keysyms the
// tool's own keymap gives that key. The keymap is a US layout of the tool's
// own, uploaded with the virtual keyboard, so each name means the same key
// and symbol whatever layout the user has chosen.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/event_services.h"

namespace keypress {

struct WaylandKey {
  CGKeyCode virtualKey;
  uint16_t evdevCode;
  const char* keysym;         // unshifted (level 1), an XKB keysym name
  const char* shiftedKeysym;  // level 2, or null for a one-level key
};

// Every key, the modifier keys included. Command is Control on Linux: its
// key is the left Control key, like the platform's Control.
extern const WaylandKey kWaylandKeys[];
extern const size_t kWaylandKeyCount;

// The key for `virtualKey`, or null when the tool knows no such key.
const WaylandKey* findWaylandKey(CGKeyCode virtualKey);

}  // namespace keypress
