// The comma-separated modifier list of the "key" command.
#include <gtest/gtest.h>

#include <string>

#include "synth/modifier_list.h"
#include "test_vocabulary.h"

namespace {

using keypress_test::kAlt;
using keypress_test::kCmd;
using keypress_test::kCtrl;
using keypress_test::kShift;

TEST(ModifierList, WordsGiveTheirBits) {
  const std::vector<std::pair<std::string, CGEventFlags>> cases = {
      {"", 0},
      {"cmd", kCmd},
      {"ctrl", kCtrl},
      {"alt", kAlt},
      {"shift", kShift},
      {"ctrl,shift", kCtrl | kShift},
      {"shift,ctrl", kCtrl | kShift},
      {"cmd,ctrl,alt,shift", kCmd | kCtrl | kAlt | kShift},
      {"cmd,cmd,cmd", kCmd},
      {"cmd,,shift,", kCmd | kShift},
      {",cmd", kCmd},
      {",,,", 0},
      {",", 0},
      {"CMD", 0},
      {"Cmd,shift", kShift},
      {"cmd, shift", kCmd},
      {" cmd", 0},
      {"cmd ", 0},
      {"option", 0},
      {"command", 0},
      {"control", 0},
      {"cmdshift", 0},
      {"cmd;shift", 0},
      {"cm,d", 0},
      {"alt,bogus,ctrl", kAlt | kCtrl},
      {std::string("cmd\0,shift", 10), kShift},
  };
  for (const auto& [list, mask] : cases) {
    SCOPED_TRACE(::testing::PrintToString(list));
    EXPECT_EQ(keypress::parseModifierList(list), mask);
  }
}

TEST(ModifierList, ReadsTheListToItsLengthAndNoFurther) {
  // The list is the caller's view into a longer buffer: what lies past its
  // end (here ",shift" and ",ctrl") is not part of it, and a word cut by
  // its end ("cmd" of "cmdx") is only what the view holds.
  const std::string buffer = "alt,cmd,shift,ctrl";
  EXPECT_EQ(keypress::parseModifierList(std::string_view(buffer).substr(0, 7)), kAlt | kCmd);
  EXPECT_EQ(keypress::parseModifierList(std::string_view(buffer).substr(4, 2)), 0u);
  EXPECT_EQ(keypress::parseModifierList(std::string_view(buffer).substr(4, 3)), kCmd);
  EXPECT_EQ(keypress::parseModifierList(std::string_view(buffer).substr(0, 0)), 0u);
}

}  // namespace
