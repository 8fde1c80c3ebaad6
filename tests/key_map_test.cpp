// The key-name vocabulary.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "synth/key_map.h"

namespace {

using keypress::findKeyCode;
using keypress::kKeyMap;

// Looks up each name of the key table through findKeyCode, then checks the table's order and
// uniqueness, and last that near misses such as other letter cases, padding and aliases find
// nothing.
TEST(KeyMap, EveryNameGivesItsOwnCode) {
  for (const keypress::KeyMapEntry& entry : kKeyMap) {
    SCOPED_TRACE(std::string(entry.keyName));
    const auto code = findKeyCode(entry.keyName);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, entry.keyCode);
  }
}

TEST(KeyMap, NamesAndCodesAreUniqueAndCodesAscend) {
  std::set<std::string_view> names;
  std::set<CGKeyCode> codes;
  for (size_t i = 0; i < kKeyMap.size(); ++i) {
    EXPECT_TRUE(names.insert(kKeyMap[i].keyName).second) << std::string_view(kKeyMap[i].keyName);
    EXPECT_TRUE(codes.insert(kKeyMap[i].keyCode).second) << kKeyMap[i].keyCode;
    // Strict order between neighbours is enough to make it hold for the whole table.
    if (i > 0) {
      EXPECT_LT(kKeyMap[i - 1].keyCode, kKeyMap[i].keyCode);
    }
  }
  EXPECT_EQ(names.size(), kKeyMap.size());
}

TEST(KeyMap, NonNamesAreNotFound) {
  const std::vector<std::string> nonNames = {
      "A",      "Return", "RETURN", "enter",  "escape", "backspace", "left",
      "f13",    "f0",     "]",      "",       " a",     "a ",        "ret",
      "return\n", "cmd",  "shift",  "command", "capslock", "fn",     "num-1",
      std::string("a\0", 2),
  };
  for (const std::string& name : nonNames) {
    // PrintToString escapes the newline and the embedded null, so the two-byte name ending in a
    // null can be told from a plain "a" in a failure.
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(findKeyCode(name).has_value());
  }
}

}  // namespace
