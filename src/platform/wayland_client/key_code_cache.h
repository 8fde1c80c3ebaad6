// What a key run learns from the user's keymap, kept for the next runs:
// compiling the keymap costs a run far more than everything else it does,
// and the keymap changes only when the user changes layout.
//
// One file per user, in the user's runtime directory (kept_file.h), holding
// the keymap's whole text beside what was learned from it: a run whose
// keymap differs from the kept text in any byte (or that looks up other
// keysyms) finds no match and compiles its own. Comparing the texts costs
// a run far less than a digest of them would.
#pragma once

#include <stdint.h>

#include "platform/linux/linux_keys.h"

namespace keypress {

// The most layouts (groups) an XKB keymap holds.
constexpr uint32_t kMostLayouts = 4;

// For each layout of the keymap and each row of kLinuxKeys, the evdev code
// of the key that types the row's keysym with no modifier in that layout
// (the lowest such key), 0 where none does. `layouts` is how many layouts
// the keymap has, 1 to kMostLayouts; the rows of the others are 0.
struct UserKeyCodes {
  uint32_t layouts;
  uint16_t typing[kMostLayouts][kLinuxKeys.size()];
};

// The file's name in the runtime directory.
constexpr char kKeyCodeCacheName[] = "dulvix-keypress-keymap";

// Fills `codes` from the file in `directory` when it holds the codes of the
// keymap `text` (`size` bytes), in this format, for this key table; false
// (and `codes` untouched) when it does not, or is missing, unreadable or
// not trusted, or `directory` is no runtime directory as the XDG rules
// have it (linux/runtime_directory.h: then nothing is kept either).
bool readKeptKeyCodes(const char* directory, const char* text, uint32_t size,
                      UserKeyCodes* codes);

// The keymap kept in `directory`, whichever it is, with its codes: its
// text in memory the caller frees, `*size` bytes; null when nothing is
// kept, or nothing trusted, in this format for this key table.
char* readKeptKeymap(const char* directory, uint32_t* size, UserKeyCodes* codes);

// Replaces the file in `directory` with `codes` for the keymap `text`
// (`size` bytes, at most kMostKeymapBytes), atomically, readable by the
// user alone. A failure only means the next run compiles the keymap again:
// it is not reported.
void keepKeyCodes(const char* directory, const char* text, uint32_t size,
                  const UserKeyCodes& codes);

// The most a keymap may be: far above any real one, far below what would
// cost a run memory or time.
constexpr uint32_t kMostKeymapBytes = 1024 * 1024;

}  // namespace keypress
