// The tool's own keymap, read the way every Wayland client reads it (with
// libxkbcommon): it compiles, each of the 73 names types its keysym, and the
// modifier masks the backend sends mean the modifiers they stand for.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "expected_keysyms.h"
#include "platform/wayland/virtual_keyboard_keymap.h"
#include "platform/linux/linux_keys.h"
#include "synth/key_map.h"

namespace {

// Owns the compiled keymap and one modifier state for a test. Any failure on the way leaves
// `state` null, so each test asserts on it before asking for a keysym. The destructor needs no
// checks, since libxkbcommon's unref functions ignore null.
struct Keymap {
  Keymap() {
    // Without the default include paths the text has to compile by itself, not with help from XKB
    // data installed on the machine.
    context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    size_t size = 0;
    const char* text = keypress::virtualKeyboardKeymapText(&size);
    // The reported size must count the terminating NUL, and the text must not hold an earlier one.
    if (text != nullptr && size == strlen(text) + 1) {
      keymap = xkb_keymap_new_from_string(context, text, XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    if (keymap != nullptr) state = xkb_state_new(keymap);
  }
  ~Keymap() {
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  std::string keysymOf(uint16_t evdevCode) {
    char name[64];
    // XKB keycodes are evdev codes plus 8, so evdev 30 is looked up as 38. The answer follows the
    // modifiers now set in `state`.
    xkb_keysym_get_name(xkb_state_key_get_one_sym(state, evdevCode + 8u), name, sizeof name);
    return name;
  }
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

TEST(WaylandKeymap, EveryKeyNameTypesItsKeysym) {
  Keymap keymap;
  ASSERT_NE(keymap.state, nullptr) << "the keymap does not compile";
  // Equal sizes catch a name that only the expected table has; the lookups below catch one that
  // only the key map has.
  ASSERT_EQ(keypress::kKeyMap.size(), desktop_test::expectedKeysyms().size());
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    const std::string name(entry.keyName);
    const keypress::LinuxKey* key = keypress::findLinuxKey(entry.keyCode);
    ASSERT_NE(key, nullptr) << name << " has no evdev code";
    EXPECT_EQ(keymap.keysymOf(key->evdevCode), desktop_test::expectedKeysyms().at(name))
        << "key name " << name;
  }
}

TEST(WaylandKeymap, ModifierKeysAreTheLeftModifiersCommandIsControl) {
  Keymap keymap;
  ASSERT_NE(keymap.state, nullptr);
  const std::pair<CGKeyCode, const char*> modifiers[] = {
      {55, "Control_L"}, {56, "Shift_L"}, {58, "Alt_L"}, {59, "Control_L"}};
  for (const auto& [virtualKey, keysym] : modifiers) {
    const keypress::LinuxKey* key = keypress::findLinuxKey(virtualKey);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(keymap.keysymOf(key->evdevCode), keysym) << "virtual key " << virtualKey;
  }
}

TEST(WaylandKeymap, FlagsBecomeExactlyTheirModifiers) {
  Keymap keymap;
  ASSERT_NE(keymap.state, nullptr);
  struct Case {
    CGEventFlags flags;
    bool shift, ctrl, alt;
  };
  // Command and Control share one modifier, so both together must still give ctrl alone. Masks
  // that were added instead of OR-ed would make 4 + 4 = 8, which is Mod1, usually Alt.
  const Case cases[] = {
      {0, false, false, false},
      {kCGEventFlagMaskShift, true, false, false},
      {kCGEventFlagMaskControl, false, true, false},
      {kCGEventFlagMaskCommand, false, true, false},
      {kCGEventFlagMaskAlternate, false, false, true},
      {kCGEventFlagMaskCommand | kCGEventFlagMaskControl, false, true, false},
      {kCGEventFlagMaskShift | kCGEventFlagMaskControl | kCGEventFlagMaskAlternate |
           kCGEventFlagMaskCommand,
       true, true, true},
  };
  for (const Case& c : cases) {
    // This replaces the whole state, with nothing latched or locked, so no case inherits modifiers
    // from the one before.
    xkb_state_update_mask(keymap.state, keypress::linuxModifiersOfFlags(c.flags), 0, 0, 0, 0, 0);
    auto active = [&](const char* name) {
      // The call returns -1 for a modifier the keymap does not define; without the comparison that
      // would convert to true.
      return xkb_state_mod_name_is_active(keymap.state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    EXPECT_EQ(active(XKB_MOD_NAME_SHIFT), c.shift) << "flags " << c.flags;
    EXPECT_EQ(active(XKB_MOD_NAME_CTRL), c.ctrl) << "flags " << c.flags;
    EXPECT_EQ(active(XKB_MOD_NAME_ALT), c.alt) << "flags " << c.flags;
    // Command must arrive as ctrl and not also as the logo key.
    EXPECT_FALSE(active(XKB_MOD_NAME_LOGO)) << "flags " << c.flags;
    EXPECT_FALSE(active(XKB_MOD_NAME_CAPS)) << "flags " << c.flags;
  }
  // Shift reaches the second level: the flags are read as a US layout.
  xkb_state_update_mask(keymap.state, keypress::linuxModifiersOfFlags(kCGEventFlagMaskShift), 0, 0,
                        0, 0, 0);
  // Virtual key 18 is the 1 key and 0 is the A key; keysymOf reads them under the Shift state just
  // set.
  EXPECT_EQ(keymap.keysymOf(keypress::findLinuxKey(18)->evdevCode), "exclam");
  EXPECT_EQ(keymap.keysymOf(keypress::findLinuxKey(0)->evdevCode), "A");
}

}  // namespace
