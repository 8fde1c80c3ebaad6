// The keymap the virtual keyboard uploads: a US layout of the tool's own in
// XKB text form, written from the Linux key table (kLinuxKeys): each key
// position by its evdev code, its keysyms plain and shifted, and the
// modifier keys mapped to the real modifiers they stand for, so that the
// bits of linuxModifiersOfFlags mean those modifiers in it.
#pragma once

#include <stddef.h>

namespace keypress {

// The keymap as text (xkb_v1 format), NUL-terminated; `*size` counts the
// NUL, as the protocol's keymap size does. Built once, on the first call.
// Null if it does not fit its buffer, which a test rules out.
const char* virtualKeyboardKeymapText(size_t* size);

}  // namespace keypress
