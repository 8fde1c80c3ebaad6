// Which key of the user's keymap types each keysym the tool names, in each
// of its layouts: the keymap a Wayland seat hands its keyboards (wl_keyboard.keymap, XKB text in
// a shared file), read with the XKB library, or what an earlier run learned
// from the very same keymap text (key_code_cache).
#pragma once

#include <stdint.h>

#include "platform/linux/modifier_order.h"
#include "platform/wayland_client/key_code_cache.h"

namespace keypress {

// The key to press for row `row` of kLinuxKeys in layout `layout` (the
// first, where the keymap has no such layout): the key that types the
// row's keysym there, else, as on X, the key in its place on a US keyboard
// (a Cyrillic layout types no a).
uint16_t userKeyCode(const UserKeyCodes& codes, uint32_t layout, size_t row);

// The keys that type the modifiers of kModifierPressOrder in layout
// `layout` (the first, where there is no such layout), into
// `modifierCodes`; false when the layout lacks one of them.
bool userModifierKeyCodes(const UserKeyCodes& codes, uint32_t layout,
                          uint16_t (&modifierCodes)[kFlagModifierCount]);

// Fills `codes` for the keymap of `size` bytes the compositor handed over
// in `file` (which stays the caller's to close). When the file in
// `cacheDirectory` (null for none) was written for this keymap, from there;
// otherwise by compiling the keymap, then kept there for the next runs.
// Only what a keymap can be is read: a regular file (a memfd is one) at
// least `size` long, `size` at most kMostKeymapBytes, read without moving
// the file's offset (the compositor may hand every client the same open
// file) and within what is left of the run's bound (run_deadline.h). A pipe,
// a FIFO or a terminal is never read: nothing bounds a read of one. Null
// once filled, `*compiled` (unless null) telling whether the keymap was
// compiled rather than found kept; otherwise the line that says why not.
const char* readUserKeyCodes(int file, uint32_t size, const char* cacheDirectory,
                             UserKeyCodes* codes, bool* compiled = nullptr);

}  // namespace keypress
