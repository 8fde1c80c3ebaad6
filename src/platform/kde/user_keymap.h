// Which key of the user's keymap types each keysym the tool names: the
// keymap a Wayland seat hands its keyboards (wl_keyboard.keymap, XKB text in
// a shared file), read with the XKB library, or what an earlier run learned
// from the very same keymap text (key_code_cache).
#pragma once

#include <stdint.h>

#include "platform/kde/key_code_cache.h"

namespace keypress {

enum class KeymapReading {
  kRead,        // the codes are filled in
  kUnreadable,  // the file could not be read, or the keymap not parsed
  kNoLibrary,   // the XKB library cannot be loaded
};

// Fills `codes` for the keymap of `size` bytes in the file `file` (which
// stays the caller's to close). When the file in `cacheDirectory` (null
// for none) was written for this keymap, from there; otherwise by compiling
// the keymap, then kept there for the next runs.
KeymapReading readUserKeyCodes(int file, uint32_t size,
                               const char* cacheDirectory,
                               UserKeyCodes* codes);

}  // namespace keypress
