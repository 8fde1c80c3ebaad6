#include "platform/wayland/virtual_keyboard_keymap.h"

#include <string.h>

#include "platform/linux/linux_keys.h"

namespace keypress {
namespace {

// XKB key codes are evdev codes plus 8.
constexpr unsigned kXkbKeycodeOffset = 8;

// Room for the keymap's text with some to spare; a test checks that it fits.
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
void appendKeyName(const LinuxKey& key) {
  append("<K");
  appendNumber(key.evdevCode + kXkbKeycodeOffset);
  append(">");
}

// Command and Control share a key: each key is written once.
bool isFirstOfItsCode(const LinuxKey& key) {
  for (const LinuxKey& earlier : kLinuxKeys) {
    if (&earlier == &key) return true;
    if (earlier.evdevCode == key.evdevCode) return false;
  }
  return true;
}

void appendKeycodes() {
  append("xkb_keycodes \"dulvix-keypress\" {\n"
         "  minimum = 8;\n  maximum = 255;\n");
  for (const LinuxKey& key : kLinuxKeys) {
    if (!isFirstOfItsCode(key)) continue;
    append("  ");
    appendKeyName(key);
    append(" = ");
    appendNumber(key.evdevCode + kXkbKeycodeOffset);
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

// The real modifier a modifier key stands for, by its XKB name; null for
// any other key.
const char* modifierNameOf(const LinuxKey& key) {
  switch (key.modifier) {
    case kLinuxShift: return "Shift";
    case kLinuxLock: return "Lock";
    case kLinuxControl: return "Control";
    case kLinuxAlt: return "Mod1";
    default: return nullptr;
  }
}

void appendModifierMaps() {
  for (const LinuxKey& key : kLinuxKeys) {
    const char* modifier = modifierNameOf(key);
    if (modifier == nullptr || !isFirstOfItsCode(key)) continue;
    append("  modifier_map ");
    append(modifier);
    append(" { ");
    appendKeyName(key);
    append(" };\n");
  }
}

void appendSymbols() {
  append("xkb_symbols \"dulvix-keypress\" {\n");
  for (const LinuxKey& key : kLinuxKeys) {
    if (!isFirstOfItsCode(key)) continue;
    append("  key ");
    appendKeyName(key);
    append(" { [ ");
    append(key.keysymName);
    if (key.shiftedKeysymName[0] != '\0') {
      append(", ");
      append(key.shiftedKeysymName);
    }
    append(" ] };\n");
  }
  // Each modifier key sets the real modifier linuxModifiersOfFlags names
  // it by.
  appendModifierMaps();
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

const char* virtualKeyboardKeymapText(size_t* size) {
  if (gLength == 0 && !gOverflow) buildText();
  if (gOverflow) return nullptr;
  *size = gLength + 1;
  return gText;
}

}  // namespace keypress
