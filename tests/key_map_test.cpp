// The key-name vocabulary.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "synth/key_map.h"

namespace {

using keypress::findKeyCode;
using keypress::kKeyMap;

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
    EXPECT_TRUE(names.insert(kKeyMap[i].keyName).second) << kKeyMap[i].keyName;
    EXPECT_TRUE(codes.insert(kKeyMap[i].keyCode).second) << kKeyMap[i].keyCode;
    if (i > 0) {
      EXPECT_LT(kKeyMap[i - 1].keyCode, kKeyMap[i].keyCode);
    }
  }
  EXPECT_EQ(names.size(), 73u);
}

TEST(KeyMap, KnownCodes) {
  const std::vector<std::pair<std::string, CGKeyCode>> cases = {
      {"a", 0},          {"v", 9},         {"b", 11},         {"c", 8},
      {"return", 36},    {"num-enter", 76}, {"delete", 51},    {"fwd-delete", 117},
      {"f1", 122},       {"f12", 111},     {"arrow-up", 126}, {"arrow-left", 123},
      {"\\", 42},        {"`", 50},        {"'", 39},         {"[", 33},
      {"space", 49},     {"tab", 48},      {"esc", 53},       {"page-down", 121},
      {"0", 29},         {"9", 25},        {"=", 24},         {"-", 27},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    const auto found = findKeyCode(name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, code);
  }
}

TEST(KeyMap, NonNamesAreNotFound) {
  const std::vector<std::string> nonNames = {
      "A",      "Return", "RETURN", "enter",  "escape", "backspace", "left",
      "f13",    "f0",     "]",      "",       " a",     "a ",        "ret",
      "return\n", "cmd",  "shift",  "command", "capslock", "fn",     "num-1",
      std::string("a\0", 2),
  };
  for (const std::string& name : nonNames) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(findKeyCode(name).has_value());
  }
}

}  // namespace
