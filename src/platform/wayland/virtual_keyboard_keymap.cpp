#include "platform/wayland/virtual_keyboard_keymap.h"

#include "platform/linux/linux_keys.h"
#include "platform/wayland/keymap_writer.h"

namespace keypress {
namespace {

// XKB key codes are evdev codes plus 8.
constexpr unsigned kXkbKeycodeOffset = 8;

// Room for the keymap's text with some to spare; a test checks that it fits.
char gText[8192];
KeymapWriter gWriter = {gText, sizeof gText, 0, false};

void append(const char* text) { appendText(&gWriter, text); }

void appendNumber(unsigned number) { keypress::appendNumber(&gWriter, number); }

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
  if (gWriter.length == 0 && !gWriter.overflow) buildText();
  if (gWriter.overflow) return nullptr;
  *size = gWriter.length + 1;
  return gText;
}

}  // namespace keypress
