#include "synth/modifier_list.h"

#include <array>

namespace keypress {
namespace {

struct ModifierWord {
  std::string_view word;
  CGEventFlags mask;
};

constexpr std::array<ModifierWord, 4> kModifierWords = {{
    {"cmd", kCGEventFlagMaskCommand},
    {"ctrl", kCGEventFlagMaskControl},
    {"alt", kCGEventFlagMaskAlternate},
    {"shift", kCGEventFlagMaskShift},
}};

CGEventFlags findModifierMask(std::string_view piece) {
  for (const ModifierWord& modifier : kModifierWords) {
    if (modifier.word == piece) return modifier.mask;
  }
  return 0;
}

}  // namespace

CGEventFlags parseModifierList(std::string_view modifierList) {
  // The pieces are views into the argument itself. Splitting a copy instead
  // would add a way to fail, and a failed copy could only post the key
  // without its modifiers: a different keystroke from the one asked for.
  CGEventFlags mask = 0;
  while (!modifierList.empty()) {
    const size_t comma = modifierList.find(',');
    mask |= findModifierMask(modifierList.substr(0, comma));
    if (comma == std::string_view::npos) break;
    modifierList.remove_prefix(comma + 1);
  }
  return mask;
}

}  // namespace keypress
