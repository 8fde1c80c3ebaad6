// Which key a run presses for a name in each layout of the user's keymap:
// read from a small keymap of two layouts, as a compositor hands it (a
// regular file of no name), with the XKB library the tool opens at run time.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/wayland_client/user_keymap.h"
#include "synth/key_map.h"

namespace {

namespace fs = std::filesystem;

// Keys by XKB code (evdev + 8): Y (21), Z (44), Q (16), semicolon (39) and
// the three modifiers. The first layout is German-like (z and y swapped, no
// semicolon), the second US-like; Q has the first layout only.
std::string keymapText(bool withAlt) {
  std::string text =
      "xkb_keymap {\n"
      "xkb_keycodes \"t\" { minimum = 8; maximum = 255; <Y> = 29; <Z> = 52; <Q> = 24;\n"
      "  <SCLN> = 47; <LCTL> = 37; <LALT> = 64; <LFSH> = 50; };\n"
      "xkb_types \"t\" { type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
      "};\n"
      "xkb_compatibility \"t\" { };\n"
      "xkb_symbols \"t\" {\n"
      "  key <Y> { symbols[Group1] = [ z ], symbols[Group2] = [ y ] };\n"
      "  key <Z> { symbols[Group1] = [ y ], symbols[Group2] = [ z ] };\n"
      "  key <Q> { symbols[Group1] = [ q ] };\n"
      "  key <SCLN> { symbols[Group1] = [ odiaeresis ], symbols[Group2] = [ semicolon ] };\n"
      "  key <LCTL> { [ Control_L ] };\n"
      "  key <LFSH> { [ Shift_L ] };\n";
  if (withAlt) text += "  key <LALT> { [ Alt_L ] };\n";
  text += "};\n};\n";
  return text;
}

// The keymap as a compositor hands it: a regular file of no name (a
// memory file, there), its size counting the closing NUL.
struct HandedKeymap {
  explicit HandedKeymap(const std::string& text) : size(static_cast<uint32_t>(text.size() + 1)) {
    char name[] = "/tmp/keypress-handed-keymap.XXXXXX";
    file = mkstemp(name);
    if (file >= 0) unlink(name);
    if (file >= 0 && write(file, text.c_str(), size) != static_cast<ssize_t>(size)) {
      close(file);
      file = -1;
    }
  }
  ~HandedKeymap() {
    if (file >= 0) close(file);
  }
  int file = -1;
  uint32_t size;
};

// The row of kLinuxKeys of the key name `name`.
size_t rowOf(const char* name) {
  const keypress::LinuxKey* key = keypress::findLinuxKey(*keypress::findKeyCode(name));
  return static_cast<size_t>(key - keypress::kLinuxKeys.data());
}

bool read(const std::string& text, keypress::UserKeyCodes* codes, const char* directory = nullptr,
          bool* compiled = nullptr) {
  HandedKeymap keymap(text);
  EXPECT_GE(keymap.file, 0);
  const char* why = keypress::readUserKeyCodes(keymap.file, keymap.size, directory, codes, compiled);
  EXPECT_EQ(why, nullptr) << why;
  return why == nullptr;
}

TEST(UserKeymap, EachNameIsTheKeyThatTypesItInTheLayoutAskedForElseItsUsPlace) {
  keypress::UserKeyCodes codes;
  ASSERT_TRUE(read(keymapText(true), &codes));
  EXPECT_EQ(codes.layouts, 2u);
  const struct {
    const char* name;
    uint32_t layout;
    uint16_t expected;
  } cases[] = {
      {"z", 0, 21}, {"y", 0, 44}, {"z", 1, 44}, {"y", 1, 21},
      // A key of one layout types the same in the others.
      {"q", 0, 16}, {"q", 1, 16},
      // Typed in the second layout only: in the first, the key in its US
      // place.
      {";", 1, 39}, {";", 0, 39},
      // Typed nowhere: its US place in every layout.
      {"a", 0, 30}, {"a", 1, 30},
      // A layout the keymap does not have is its first.
      {"z", 2, 21}, {"y", 3, 44},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keypress::userKeyCode(codes, c.layout, rowOf(c.name)), c.expected)
        << c.name << " in layout " << c.layout;
  }
}

TEST(UserKeymap, ModifierKeysAreFoundInEachLayoutOrTheKeymapIsOfNoUse) {
  keypress::UserKeyCodes codes;
  ASSERT_TRUE(read(keymapText(true), &codes));
  for (uint32_t layout : {0u, 1u, 2u}) {
    uint16_t modifiers[keypress::kFlagModifierCount] = {};
    ASSERT_TRUE(keypress::userModifierKeyCodes(codes, layout, modifiers)) << layout;
    // Control, Alt, Shift: the press order.
    EXPECT_EQ(modifiers[0], 29) << layout;
    EXPECT_EQ(modifiers[1], 56) << layout;
    EXPECT_EQ(modifiers[2], 42) << layout;
  }
  ASSERT_TRUE(read(keymapText(false), &codes));
  uint16_t modifiers[keypress::kFlagModifierCount] = {};
  EXPECT_FALSE(keypress::userModifierKeyCodes(codes, 0, modifiers)) << "a keymap with no Alt key";
}

// What a run learns is kept per layout: the next run of the same keymap
// compiles nothing and finds the same keys in both layouts.
TEST(UserKeymap, AKeptKeymapComesBackWithEveryLayout) {
  char pattern[] = "/tmp/keypress-user-keymap.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  keypress::UserKeyCodes first, second;
  bool compiled = false;
  ASSERT_TRUE(read(keymapText(true), &first, pattern, &compiled));
  EXPECT_TRUE(compiled);
  ASSERT_TRUE(read(keymapText(true), &second, pattern, &compiled));
  EXPECT_FALSE(compiled);
  EXPECT_EQ(second.layouts, 2u);
  EXPECT_EQ(memcmp(first.typing, second.typing, sizeof first.typing), 0);
  EXPECT_EQ(keypress::userKeyCode(second, 1, rowOf("z")), 44);
  fs::remove_all(pattern);
}

}  // namespace
