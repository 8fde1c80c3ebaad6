// The one table every Linux backend reads: each key name of the tool has
// exactly one row, and the rows say the same thing about a key everywhere
// (a position and the keysyms a US keyboard types there).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/linux/linux_keys.h"
#include "synth/key_map.h"

namespace {

using keypress::kLinuxKeys;

size_t rowsOf(CGKeyCode code) {
  size_t rows = 0;
  for (const keypress::LinuxKey& key : kLinuxKeys) rows += key.virtualKey == code;
  return rows;
}

TEST(LinuxKeyTable, EveryNamedKeyAndEveryChordKeyHasExactlyOneRow) {
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    SCOPED_TRACE(std::string(entry.keyName));
    EXPECT_EQ(rowsOf(entry.keyCode), 1u);
    const keypress::LinuxKey* key = keypress::findLinuxKey(entry.keyCode);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->modifier, keypress::kNoLinuxModifier) << "a named key is not a modifier";
  }
  // Command, Shift, Option and Control: the keys flags stand for.
  const std::pair<CGKeyCode, uint8_t> modifierKeys[] = {{55, keypress::kLinuxControl},
                                                        {56, keypress::kLinuxShift},
                                                        {58, keypress::kLinuxAlt},
                                                        {59, keypress::kLinuxControl}};
  for (const auto& [code, modifier] : modifierKeys) {
    SCOPED_TRACE("virtual key " + std::to_string(code));
    EXPECT_EQ(rowsOf(code), 1u);
    ASSERT_NE(keypress::findLinuxKey(code), nullptr);
    EXPECT_EQ(keypress::findLinuxKey(code)->modifier, modifier);
  }
  EXPECT_EQ(kLinuxKeys.size(), keypress::kKeyMap.size() + 4) << "no row without a name or a chord";
  // Every code around the table's, and past its ends, has no row.
  for (const CGKeyCode code : {CGKeyCode{10}, CGKeyCode{30}, CGKeyCode{54}, CGKeyCode{57},
                               CGKeyCode{127}, CGKeyCode{0xffff}}) {
    EXPECT_EQ(keypress::findLinuxKey(code), nullptr) << code << " has no name";
  }
  for (size_t i = 1; i < kLinuxKeys.size(); ++i) {
    EXPECT_LT(kLinuxKeys[i - 1].virtualKey, kLinuxKeys[i].virtualKey) << "rows in order of code";
  }
  for (const keypress::LinuxKey& key : kLinuxKeys) {
    EXPECT_EQ(keypress::findLinuxKey(key.virtualKey), &key) << key.virtualKey;
  }
}

// Two keys that shared an evdev code, an XKB name or a keysym would post
// or look up the same key for two names. Only Command and Control share
// theirs, on purpose.
TEST(LinuxKeyTable, NoTwoKeysShareAPositionOrASymbol) {
  std::set<uint16_t> evdevCodes;
  std::set<std::string> xkbNames;
  std::set<uint32_t> keysyms;
  for (const keypress::LinuxKey& key : kLinuxKeys) {
    if (key.virtualKey == 55) continue;  // Command is Control's key
    SCOPED_TRACE("virtual key " + std::to_string(key.virtualKey));
    EXPECT_TRUE(evdevCodes.insert(key.evdevCode).second);
    EXPECT_TRUE(xkbNames.insert(key.xkbName).second);
    EXPECT_TRUE(keysyms.insert(key.keysym).second);
    EXPECT_STRNE(key.keysymName, "");
    EXPECT_EQ(key.shiftedKeysym == 0, key.shiftedKeysymName[0] == '\0');
  }
}

TEST(LinuxKeyTable, FlagsBecomeTheRealModifiers) {
  struct Case {
    CGEventFlags flags;
    uint8_t modifiers;
  };
  const Case cases[] = {
      {0, 0},
      {kCGEventFlagMaskCommand, keypress::kLinuxControl},
      {kCGEventFlagMaskControl, keypress::kLinuxControl},
      {kCGEventFlagMaskCommand | kCGEventFlagMaskControl, keypress::kLinuxControl},
      {kCGEventFlagMaskShift, keypress::kLinuxShift},
      {kCGEventFlagMaskAlternate, keypress::kLinuxAlt},
      {kCGEventFlagMaskCommand | kCGEventFlagMaskShift | kCGEventFlagMaskAlternate,
       keypress::kLinuxControl | keypress::kLinuxShift | keypress::kLinuxAlt},
      // Bits the tool never sets ask for nothing, Caps Lock above all.
      {0x00010000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keypress::linuxModifiersOfFlags(c.flags), c.modifiers) << std::hex << c.flags;
  }
}

}  // namespace
