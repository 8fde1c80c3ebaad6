// The vocabulary of the "key" command: key names to the platform's virtual
// key codes. Codes name key positions, not characters; no keyboard-layout
// translation is done.
#pragma once

#include <stddef.h>

#include <array>
#include <optional>
#include <string_view>

#include "platform/event_services.h"

namespace keypress {

// A key name kept in the table itself: a pointer (or a string_view) in a
// table is a relocation that every run pays for at start-up, the usage
// path included; 73 of them cost about 950 instructions a run. Reads as a
// string_view.
class KeyName {
 public:
  // From a literal of at most kMaxLength characters; a longer one does not
  // compile (the table is built at compile time).
  template <size_t N>
  constexpr KeyName(const char (&text)[N])  // NOLINT: implicit, for the table
      : text_{}, length_(static_cast<unsigned char>(N - 1)) {
    static_assert(N - 1 <= kMaxLength, "key name too long for the table");
    for (size_t i = 0; i + 1 < N; ++i) text_[i] = text[i];
  }
  constexpr const char* data() const { return text_; }
  constexpr size_t size() const { return length_; }
  constexpr operator std::string_view() const { return {text_, length_}; }

 private:
  // The longest name, "arrow-right".
  static constexpr size_t kMaxLength = 11;
  char text_[kMaxLength];
  unsigned char length_;
};

struct KeyMapEntry {
  KeyName keyName;
  CGKeyCode keyCode;
};

// 73 entries, names and codes unique, in ascending order of code. Modifier
// keys, keypad keys other than Enter, function keys above F12 and the right
// square bracket deliberately have no name.
extern const std::array<KeyMapEntry, 73> kKeyMap;

// The code of the entry whose name equals `name` byte for byte (exact and
// case-sensitive: no trimming, aliases or prefixes), or nothing.
std::optional<CGKeyCode> findKeyCode(std::string_view name);

}  // namespace keypress
