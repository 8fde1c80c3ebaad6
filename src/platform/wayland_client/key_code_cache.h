// What a key run learns from the user's keymap, kept for the next runs:
// compiling KWin's keymap costs a run far more than everything else it
// does, and the keymap changes only when the user changes layout.
//
// One file per user, in the user's runtime directory, keyed by a digest of
// the keymap's whole text (and of the keysyms the tool looks up): a run
// whose keymap differs in any byte finds no match and compiles its own.
// The file is trusted only when it is a regular file of the right size,
// owned by the user and readable by nobody else, of this format; it is
// replaced whole (written beside, then renamed), never changed in place.
#pragma once

#include <stdint.h>

#include "platform/wayland_client/content_digest.h"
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
// keymap whose digest is `digest`, in this format; false (and `codes`
// untouched) when it does not, or is missing, unreadable or not trusted,
// or `directory` is no runtime directory as the XDG rules have it
// (linux/runtime_directory.h: then nothing is kept either).
bool readKeptKeyCodes(const char* directory,
                      const uint8_t (&digest)[kContentDigestSize],
                      UserKeyCodes* codes);

// Replaces the file in `directory` with `codes` for `digest`, atomically,
// readable by the user alone. A failure only means the next run compiles
// the keymap again: it is not reported.
void keepKeyCodes(const char* directory,
                  const uint8_t (&digest)[kContentDigestSize],
                  const UserKeyCodes& codes);

}  // namespace keypress
