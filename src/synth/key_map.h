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

struct KeyMapEntry {
  std::string_view keyName;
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
