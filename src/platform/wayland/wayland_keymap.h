// The keymap the virtual keyboard uploads: a US layout of the tool's own in
// XKB text form, holding exactly the keys of kWaylandKeys, and the modifier
// mask that stands for an event's flags in it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/event_services.h"

namespace keypress {

// The keymap as text (xkb_v1 format), NUL-terminated; `*size` counts the
// NUL, as the protocol's keymap size does. Built once, on the first call.
// Null if it does not fit its buffer, which a test rules out.
const char* waylandKeymapText(size_t* size);

// The depressed-modifier mask, in the keymap's own modifier indices, of
// `flags`: Shift, Control (for both Command and Control) and Alt (Option).
uint32_t waylandModifierMask(CGEventFlags flags);

}  // namespace keypress
