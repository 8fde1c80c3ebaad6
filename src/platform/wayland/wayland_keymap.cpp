#include "platform/wayland/wayland_keymap.h"

#include <string.h>

#include "platform/wayland/wayland_keys.h"

namespace keypress {
namespace {

// XKB numbers the eight real modifiers the same way in every keymap, so the
// mask bits are fixed: Shift, Lock, Control, Mod1 (Alt), ... Mod5.
constexpr uint32_t kShiftMask = 1u << 0;
constexpr uint32_t kControlMask = 1u << 2;
constexpr uint32_t kAltMask = 1u << 3;

// XKB key codes are evdev codes plus 8.
constexpr unsigned kXkbKeycodeOffset = 8;

// About 3.5 kB is needed; a test checks that the text fits.
char gText[8192];
size_t gLength = 0;
bool gOverflow = false;

void append(const char* text) {
  const size_t length = strlen(text);
  if (gLength + length + 1 > sizeof gText) {
    gOverflow = true;
    return;
  }
  memcpy(gText + gLength, text, length);
  gLength += length;
  gText[gLength] = '\0';
}

void appendNumber(unsigned number) {
  char digits[12];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  char text[12];
  for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  append(text);
}

// The key's XKB name, "<K" and its XKB key code ">".
void appendKeyName(const WaylandKey& key) {
  append("<K");
  appendNumber(key.evdevCode + kXkbKeycodeOffset);
  append(">");
}

// Command and Control share a key: each key is written once.
bool isFirstOfItsCode(size_t index) {
  for (size_t i = 0; i < index; ++i) {
    if (kWaylandKeys[i].evdevCode == kWaylandKeys[index].evdevCode) {
      return false;
    }
  }
  return true;
}

void appendKeycodes() {
  append("xkb_keycodes \"dulvix-keypress\" {\n"
         "  minimum = 8;\n  maximum = 255;\n");
  for (size_t i = 0; i < kWaylandKeyCount; ++i) {
    if (!isFirstOfItsCode(i)) continue;
    append("  ");
    appendKeyName(kWaylandKeys[i]);
    append(" = ");
    appendNumber(kWaylandKeys[i].evdevCode + kXkbKeycodeOffset);
    append(";\n");
  }
  append("};\n");
}

// The three types XKB picks from on its own: one level; letters, which Shift
// (and Caps Lock) turns to capitals; and other two-level keys.
void appendTypes() {
  append("xkb_types \"dulvix-keypress\" {\n"
         "  type \"ONE_LEVEL\" { modifiers = none; "
         "level_name[Level1] = \"Any\"; };\n"
         "  type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2; "
         "level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
         "  type \"ALPHABETIC\" { modifiers = Shift+Lock; "
         "map[Shift] = Level2; map[Lock] = Level2; "
         "level_name[Level1] = \"Base\"; level_name[Level2] = \"Caps\"; };\n"
         "};\n");
}

void appendModifierMap(const char* modifier, CGKeyCode virtualKey) {
  append("  modifier_map ");
  append(modifier);
  append(" { ");
  appendKeyName(*findWaylandKey(virtualKey));
  append(" };\n");
}

void appendSymbols() {
  append("xkb_symbols \"dulvix-keypress\" {\n");
  for (size_t i = 0; i < kWaylandKeyCount; ++i) {
    if (!isFirstOfItsCode(i)) continue;
    const WaylandKey& key = kWaylandKeys[i];
    append("  key ");
    appendKeyName(key);
    append(" { [ ");
    append(key.keysym);
    if (key.shiftedKeysym != nullptr) {
      append(", ");
      append(key.shiftedKeysym);
    }
    append(" ] };\n");
  }
  // The platform's virtual key codes of the modifier keys.
  appendModifierMap("Shift", 56);
  appendModifierMap("Control", 59);
  appendModifierMap("Mod1", 58);
  append("};\n");
}

// The compositor sets the modifier state from the modifiers request alone
// (never from the keys), so the keymap needs no compatibility rules.
void buildText() {
  append("xkb_keymap {\n");
  appendKeycodes();
  appendTypes();
  append("xkb_compatibility \"dulvix-keypress\" { };\n");
  appendSymbols();
  append("};\n");
}

}  // namespace

const char* waylandKeymapText(size_t* size) {
  if (gLength == 0 && !gOverflow) buildText();
  if (gOverflow) return nullptr;
  *size = gLength + 1;
  return gText;
}

uint32_t waylandModifierMask(CGEventFlags flags) {
  uint32_t mask = 0;
  if ((flags & kCGEventFlagMaskShift) != 0) mask |= kShiftMask;
  if ((flags & (kCGEventFlagMaskControl | kCGEventFlagMaskCommand)) != 0) {
    mask |= kControlMask;
  }
  if ((flags & kCGEventFlagMaskAlternate) != 0) mask |= kAltMask;
  return mask;
}

}  // namespace keypress
