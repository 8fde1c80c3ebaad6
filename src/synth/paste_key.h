// Which key the paste chord presses: the one that types "v" in the user's
// layout, as apps read a Command shortcut.
#pragma once

#include "platform/event_services.h"

namespace keypress {

// The lowest key code (0 to 127) that types exactly "v" while Command is
// held, in the ASCII-capable keyboard layout through which the system reads
// shortcuts (under a non-Latin layout, the Latin one the user last used; a
// layout that changes under Command, read in its Command state). 9, where V
// sits on a US keyboard, when there is no such layout, it has no key
// translation data, or none of its keys types "v" then: so always 9 where
// the platform has no layouts to look in (Linux, whose backends type key 9
// as V through the desktop's own keymap). Releases what it obtained, once,
// before it returns. Never fails the run and never writes anything.
CGKeyCode pasteKeyCode();

}  // namespace keypress
