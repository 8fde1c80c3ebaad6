// The comma-separated modifier list of the "key" command.
#include <gtest/gtest.h>

#include <string>

#include "synth/modifier_list.h"

namespace {

constexpr CGEventFlags kCmd = kCGEventFlagMaskCommand;
constexpr CGEventFlags kCtrl = kCGEventFlagMaskControl;
constexpr CGEventFlags kAlt = kCGEventFlagMaskAlternate;
constexpr CGEventFlags kShift = kCGEventFlagMaskShift;

TEST(ModifierList, WordsGiveTheirBits) {
  const std::vector<std::pair<std::string, CGEventFlags>> cases = {
      {"", 0},
      {"cmd", 0x00100000},
      {"ctrl", 0x00040000},
      {"alt", 0x00080000},
      {"shift", 0x00020000},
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

TEST(ModifierList, ArgumentIsLeftUnchanged) {
  char argument[] = "cmd,,shift,";
  EXPECT_EQ(keypress::parseModifierList(argument), kCmd | kShift);
  EXPECT_STREQ(argument, "cmd,,shift,");
}

}  // namespace
