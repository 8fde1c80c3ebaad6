// Which key of the user's keymap types each keysym the tool names: the
// keymap a Wayland seat hands its keyboards (wl_keyboard.keymap, XKB text in
// a shared file), read with the XKB library, or what an earlier run learned
// from the very same keymap text (key_code_cache).
#pragma once

#include <stdint.h>

#include "platform/kde/key_code_cache.h"

namespace keypress {

// The most a keymap may be: far above any real one, far below what would
// cost a run memory or time.
constexpr uint32_t kMostKeymapBytes = 1024 * 1024;

// Fills `codes` for the keymap of `size` bytes the compositor handed over
// in `file` (which stays the caller's to close). When the file in
// `cacheDirectory` (null for none) was written for this keymap, from there;
// otherwise by compiling the keymap, then kept there for the next runs.
// Only what a keymap can be is read: a regular file (a memfd is one) at
// least `size` long, `size` at most kMostKeymapBytes, read without moving
// the file's offset (the compositor may hand every client the same open
// file) and within what is left of the run's bound (run_deadline.h). A pipe,
// a FIFO or a terminal is never read: nothing bounds a read of one. Null
// once filled; otherwise the line that says why not.
const char* readUserKeyCodes(int file, uint32_t size, const char* cacheDirectory,
                             UserKeyCodes* codes);

}  // namespace keypress
