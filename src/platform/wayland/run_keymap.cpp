#include "platform/wayland/run_keymap.h"

#include "platform/wayland/keymap_writer.h"
#include "platform/wayland_client/user_keymap.h"

namespace keypress {
namespace {

// XKB key codes are evdev codes plus 8.
constexpr uint32_t kXkbKeycodeOffset = 8;

// The name of every section: the key codes' one is written after
// "xkb_keycodes ", which makes kToolsKeymapMark.
constexpr char kSectionName[] = "\"dulvix-keypress-run\"";

// Room for the text of the table's keys in four layouts, with some to
// spare.
char gText[32768];

// The modifier states' bits by their XKB names.
constexpr const char* kStateModifierNames[] = {"Shift", "Control", "Mod1"};

// A key's type: the modifier states (a set of kLevel* bits) that choose its
// level, the least set for which every state reads as its part in the set
// does, so that a modifier that changes nothing on the key is no part of its
// type (a window sees it as a modifier the key did not use up).
uint32_t typeOf(const uint32_t (&typed)[kLevelStates]) {
  for (uint32_t bits = 0; bits < kLevelStates; ++bits) {
    bool chooses = true;
    for (uint32_t state = 0; state < kLevelStates && chooses; ++state) {
      chooses = typed[state] == typed[state & bits];
    }
    if (chooses) return bits;
  }
  return kLevelStates - 1;
}

// The level (from 0) that `state` chooses on a key of type `bits`: the
// states of the type, in ascending order, are its levels.
uint32_t levelOf(uint32_t bits, uint32_t state) {
  uint32_t level = 0;
  for (uint32_t earlier = 0; earlier < (state & bits); ++earlier) {
    if ((earlier & ~bits) == 0) ++level;
  }
  return level;
}

// The modifiers of a set of kLevel* bits, "Shift+Control" or "none".
void appendModifiers(KeymapWriter* writer, uint32_t bits) {
  if (bits == 0) appendText(writer, "none");
  const char* separator = "";
  for (uint32_t bit = 0; bit < 3; ++bit) {
    if ((bits & (1u << bit)) == 0) continue;
    appendText(writer, separator);
    appendText(writer, kStateModifierNames[bit]);
    separator = "+";
  }
}

void appendTypeName(KeymapWriter* writer, uint32_t bits) {
  appendText(writer, "\"DULVIX_KEYPRESS_");
  appendNumber(writer, bits);
  appendText(writer, "\"");
}

void appendType(KeymapWriter* writer, uint32_t bits) {
  appendText(writer, "  type ");
  appendTypeName(writer, bits);
  appendText(writer, " { modifiers = ");
  appendModifiers(writer, bits);
  appendText(writer, ";");
  for (uint32_t state = 1; state < kLevelStates; ++state) {
    if ((state & ~bits) != 0) continue;
    appendText(writer, " map[");
    appendModifiers(writer, state);
    appendText(writer, "] = Level");
    appendNumber(writer, levelOf(bits, state) + 1);
    appendText(writer, ";");
  }
  appendText(writer, " level_name[Level1] = \"Base\"; };\n");
}

// The key's XKB name, "<K" and its XKB key code ">".
void appendKeyName(KeymapWriter* writer, uint16_t evdevCode) {
  appendText(writer, "<K");
  appendNumber(writer, evdevCode + kXkbKeycodeOffset);
  appendText(writer, ">");
}

// The real modifier a modifier row stands for, by its XKB name; null for
// any other row.
const char* modifierNameOf(const LinuxKey& key) {
  switch (key.modifier) {
    case kLinuxShift: return "Shift";
    case kLinuxLock: return "Lock";
    case kLinuxControl: return "Control";
    case kLinuxAlt: return "Mod1";
    default: return nullptr;
  }
}

// A section's head: its kind ("xkb_types "), its name, its opening brace.
void appendSectionHead(KeymapWriter* writer, const char* kind) {
  appendText(writer, kind);
  appendText(writer, kSectionName);
  appendText(writer, " {\n");
}

// What a run's keymap is written from: the table's keys, each once (rows
// that share a key are written as the first of them), in the layout the
// run types in.
struct RunKeys {
  const UserKeyCodes& codes;
  uint32_t layout;
  size_t count;
  size_t rows[kLinuxKeys.size()];
  uint16_t codesOfRows[kLinuxKeys.size()];
};

// Gathers the keys of the table's rows into `keys`.
void gatherKeys(RunKeys* keys) {
  keys->count = 0;
  for (size_t row = 0; row < kLinuxKeys.size(); ++row) {
    const uint16_t code = userKeyCode(keys->codes, keys->layout, row);
    bool known = false;
    for (size_t i = 0; i < keys->count && !known; ++i) known = keys->codesOfRows[i] == code;
    if (known) continue;
    keys->rows[keys->count] = row;
    keys->codesOfRows[keys->count] = code;
    ++keys->count;
  }
}

template <typename EachKey>
void forEachKey(const RunKeys& keys, EachKey each) {
  for (size_t i = 0; i < keys.count; ++i) {
    each(keys.rows[i], keys.codesOfRows[i], keys.codes.typed[keys.layout][keys.rows[i]]);
  }
}

void appendKeycodes(KeymapWriter* writer, const RunKeys& keys) {
  appendSectionHead(writer, "xkb_keycodes ");
  appendText(writer, "  minimum = 8;\n  maximum = 255;\n");
  forEachKey(keys, [writer](size_t, uint16_t code, const uint32_t(&)[kLevelStates]) {
    appendText(writer, "  ");
    appendKeyName(writer, code);
    appendText(writer, " = ");
    appendNumber(writer, code + kXkbKeycodeOffset);
    appendText(writer, ";\n");
  });
  appendText(writer, "};\n");
}

// The types of the keys written, each once.
void appendTypes(KeymapWriter* writer, const RunKeys& keys) {
  bool used[kLevelStates] = {};
  forEachKey(keys, [&used](size_t, uint16_t, const uint32_t(&typed)[kLevelStates]) {
    used[typeOf(typed)] = true;
  });
  appendSectionHead(writer, "xkb_types ");
  for (uint32_t bits = 0; bits < kLevelStates; ++bits) {
    if (used[bits]) appendType(writer, bits);
  }
  appendText(writer, "};\n");
}

// The key's levels, once for each layout up to the run's.
void appendSymbolsOfKey(KeymapWriter* writer, uint32_t layout, uint16_t code,
                        const uint32_t (&typed)[kLevelStates]) {
  const uint32_t bits = typeOf(typed);
  appendText(writer, "  key ");
  appendKeyName(writer, code);
  appendText(writer, " { type = ");
  appendTypeName(writer, bits);
  for (uint32_t group = 0; group <= layout; ++group) {
    appendText(writer, ", symbols[Group");
    appendNumber(writer, group + 1);
    appendText(writer, "] = [ ");
    const char* separator = "";
    for (uint32_t state = 0; state < kLevelStates; ++state) {
      if ((state & ~bits) != 0) continue;
      appendText(writer, separator);
      appendKeysym(writer, typed[state]);
      separator = ", ";
    }
    appendText(writer, " ]");
  }
  appendText(writer, " };\n");
}

void appendSymbols(KeymapWriter* writer, const RunKeys& keys) {
  appendSectionHead(writer, "xkb_symbols ");
  forEachKey(keys, [writer, &keys](size_t, uint16_t code, const uint32_t(&typed)[kLevelStates]) {
    appendSymbolsOfKey(writer, keys.layout, code, typed);
  });
  forEachKey(keys, [writer](size_t row, uint16_t code, const uint32_t(&)[kLevelStates]) {
    const char* modifier = modifierNameOf(kLinuxKeys[row]);
    if (modifier == nullptr) return;
    appendText(writer, "  modifier_map ");
    appendText(writer, modifier);
    appendText(writer, " { ");
    appendKeyName(writer, code);
    appendText(writer, " };\n");
  });
  appendText(writer, "};\n");
}

}  // namespace

// The compositor sets the modifier state from the modifiers request alone
// (never from the keys), so the keymap needs no compatibility rules.
const char* runKeymapText(const UserKeyCodes& codes, uint32_t layout, size_t* size) {
  KeymapWriter writer = {gText, sizeof gText, 0, false};
  RunKeys keys = {codes, layout, 0, {}, {}};
  gatherKeys(&keys);
  appendText(&writer, "xkb_keymap {\n");
  appendKeycodes(&writer, keys);
  appendTypes(&writer, keys);
  appendSectionHead(&writer, "xkb_compatibility ");
  appendText(&writer, "};\n");
  appendSymbols(&writer, keys);
  appendText(&writer, "};\n");
  if (writer.overflow) return nullptr;
  *size = writer.length + 1;
  return gText;
}

}  // namespace keypress
