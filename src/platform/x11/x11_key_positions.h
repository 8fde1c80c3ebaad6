// Key positions by their XKB names ("AC01" is the key right of Caps Lock),
// for the keys whose keysym the current layout lacks: a Cyrillic layout has
// no a, so the name "a" gets the key where a is on a US keyboard. Only such
// a run asks the XKB extension; the others never load its names.
#pragma once

#include <stdint.h>
#include <xcb/xcb.h>

#include "platform/x11/x11_connection.h"

namespace keypress {

struct X11KeyPositions {
  bool asked;   // whether the server was asked (once per run)
  bool known;   // whether it answered
  // The line naming XKB's client library when it could not be loaded (the
  // server was then never asked), else null.
  const char* libraryRefusal;
  char names[256][4];  // XKB key name of each key code; NULs when none
};

// The key code whose XKB name is `xkbName` (four characters, NUL-padded),
// loading XKB's client library and asking the server on first use; 0 when
// it has none, offers no XKB, or the library cannot be loaded.
uint8_t keycodeNamed(XConnection* connection, X11KeyPositions* names,
                     const char (&xkbName)[5]);

}  // namespace keypress
