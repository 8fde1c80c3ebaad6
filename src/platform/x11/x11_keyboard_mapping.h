// The server's own keyboard: which key code types which keysym, and which
// keys its modifier map binds to which modifier. Read once at the start of a
// run, in one round trip, so that every key and modifier the run posts is
// one the server has now, whatever its keycode set and layout.
#pragma once

#include <stdint.h>
#include <xcb/xcb.h>

#include "platform/x11/x11_connection.h"

namespace keypress {

struct X11KeyboardMapping {
  uint8_t minKeycode;
  uint8_t maxKeycode;
  uint8_t keysymsPerKeycode;
  const xcb_keysym_t* keysyms;  // inside `keyboard`
  xcb_get_keyboard_mapping_reply_t* keyboard;
  // The modifier bits (ShiftMask .. Mod5Mask) the modifier map gives each
  // key code; 0 for a key that is no modifier.
  uint8_t modifiersOf[256];
};

struct X11KeyboardMappingRequest {
  xcb_get_keyboard_mapping_cookie_t keyboard;
  xcb_get_modifier_mapping_cookie_t modifiers;
};

// Asks for both mappings without waiting, so that their replies share a
// round trip with whatever is asked next.
X11KeyboardMappingRequest requestKeyboardMapping(xcb_connection_t* connection);

// Waits for the replies to `request`, each within the connection's deadline;
// false (and nothing to release) when the server gave none.
bool receiveKeymap(XConnection* connection, X11KeyboardMappingRequest request,
                   X11KeyboardMapping* keymap);

void releaseKeyboardMapping(X11KeyboardMapping* keymap);

// The lowest key code whose first keysym (group 1, no modifier) is
// `keysym`, or 0 when no key types it without modifiers.
uint8_t keycodeTyping(const X11KeyboardMapping& keymap, xcb_keysym_t keysym);

// The key to press for `modifier` (one bit): a key the modifier map binds to
// it whose first keysym is one of `keysyms`, the earliest of those keysyms
// preferred; 0 when the server has none.
uint8_t keycodeOfModifier(const X11KeyboardMapping& keymap, uint8_t modifier,
                          const xcb_keysym_t* keysyms, size_t keysymCount);

}  // namespace keypress
