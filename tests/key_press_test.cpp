// One named key, pressed and released, with exactly the requested flags.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using keypress::ExitStatus;
using keypress_test::kAlt;
using keypress_test::kCmd;
using keypress_test::kCtrl;
using keypress_test::kMinPauseNs;
using keypress_test::kShift;
using keypress_test::endedWith;
using keypress_test::ownershipBreach;
using keypress_test::recordedCalls;
using keypress_test::runTool;
using recording::CallKind;
using Args = std::vector<std::string>;

// These tests run the key command through runTool and then judge it by its exit status, its error
// text and the platform calls recorded during the run. Accepted names must give one press and one
// release with the requested flags, at a key code no layout can change. A rejected name must end
// in a command line error that quotes it in printable, bounded form.
TEST(KeyPress, PostsDownThenUpWithExactlyTheRequestedFlags) {
  struct Case {
    Args args;
    CGKeyCode keyCode;
    CGEventFlags flags;
  };
  // Empty words in the list are skipped and unknown ones add no flag, yet the key is still posted:
  // "cmd, shift" gives only kCmd, because " shift" with its space is no known word. Code 0 is a
  // real key here, "a", not a missing value.
  const std::vector<Case> cases = {
      {{"key", "return"}, 36, 0},
      {{"key", "return", ""}, 36, 0},
      {{"key", "c", "cmd"}, 8, kCmd},
      {{"key", "tab", "ctrl,shift"}, 48, kCtrl | kShift},
      {{"key", "a", "cmd,,shift,"}, 0, kCmd | kShift},
      {{"key", "a", "CMD"}, 0, 0},
      {{"key", "a", "cmd, shift"}, 0, kCmd},
      {{"key", "a", "option"}, 0, 0},
      {{"key", "a", "command"}, 0, 0},
      {{"key", "arrow-up", "cmd,ctrl,alt,shift"}, 126, kCmd | kCtrl | kAlt | kShift},
      {{"key", "\\", "alt"}, 42, kAlt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The held modifier has to differ from the requested one, or a leak would look like success:
    // the "alt" case therefore holds Shift.
    recording::Options options;
    // The user holds Option: only the requested flags may reach the events.
    options.heldModifierFlags = kAlt == c.flags ? kShift : kAlt;
    const auto run = runTool(c.args, options);
    EXPECT_TRUE(endedWith(run, ExitStatus::kPosted, ""));

    // Each run must be counted alone, so the calls are read after runTool and before the next case
    // starts.
    const auto created = recordedCalls(CallKind::kKeyboardEventCreate);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].keyCode, c.keyCode);
    EXPECT_TRUE(created[0].keyDown);
    EXPECT_EQ(created[1].keyCode, c.keyCode);
    EXPECT_FALSE(created[1].keyDown);

    const auto posts = recordedCalls(CallKind::kPost);
    ASSERT_EQ(posts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // Matching ids tie each post to its creation, which proves that the press goes out before
      // the release.
      EXPECT_EQ(posts[i].objectId, created[i].objectId);
      EXPECT_EQ(posts[i].tap, kCGHIDEventTap);
      EXPECT_TRUE(posts[i].flagsSetByCaller) << "flags must be set, 0 included";
      EXPECT_EQ(posts[i].flags, c.flags);
    }
    EXPECT_GE(posts[1].monotonicNs - posts[0].monotonicNs, kMinPauseNs);
    EXPECT_TRUE(recordedCalls(CallKind::kScrollEventCreate).empty());
    EXPECT_EQ(ownershipBreach(), "");
  }
}

// A key name is a position (where that key sits on a US keyboard), whatever
// the user's layout: only paste looks its key up.
TEST(KeyPress, NamesArePositionsWhateverTheLayout) {
  // Dvorak types V at code 47 and Colemak-DH at 11, so a lookup by layout would show up as
  // something other than 9.
  const recording::KeyboardLayout* const layouts[] = {
      &recording::kUsLayout,     &recording::kDvorakLayout,
      &recording::kColemakDhLayout, &recording::kDvorakQwertyCommandLayout,
      &recording::kRussianLayout, nullptr,
  };
  for (const recording::KeyboardLayout* layout : layouts) {
    SCOPED_TRACE(layout == nullptr ? "no layout" : layout->name);
    recording::Options options;
    options.asciiCapableLayout = layout;
    const auto run = runTool({"key", "v", "cmd"}, options);
    EXPECT_TRUE(endedWith(run, ExitStatus::kPosted, ""));
    const auto posts = recordedCalls(CallKind::kPost);
    ASSERT_EQ(posts.size(), 2u);
    for (const recording::Call& post : posts) {
      EXPECT_EQ(post.keyCode, 9);
      EXPECT_EQ(post.flags, kCmd);
    }
    EXPECT_TRUE(recordedCalls(CallKind::kInputSourceCopy).empty()) << "a layout was looked up";
    EXPECT_EQ(ownershipBreach(), "");
  }
}

TEST(KeyPress, UnknownNameIsReportedBeforeAnythingIsCreated) {
  struct Case {
    std::string name;
    // A newline appears as a backslash and an n, which keeps the report on one line.
    std::string shown;  // the name as the one line shows it
  };
  // The long name fills the limit exactly: 13 bytes of "unknown key: ", 495 of the name, 3 dots
  // and the newline make 512. The percent signs must come back unchanged, so the name cannot serve
  // as a format string.
  const std::vector<Case> cases = {
      {"]", "]"},
      {"Return", "Return"},
      {"enter", "enter"},
      {"f13", "f13"},
      {"", ""},
      {"%s%n%x", "%s%n%x"},
      {"a\nb", "a\\nb"},
      // Cut so that the whole line is 512 bytes, with a marker at the cut.
      {std::string(100 * 1024, 'k'), std::string(495, 'k') + "..."},
  };
  for (const Case& c : cases) {
    // Twenty characters identify a case without putting the 100 KiB name into the failure output.
    SCOPED_TRACE(::testing::PrintToString(c.name.substr(0, 20)));
    const auto run = runTool({"key", c.name, "cmd"});
    EXPECT_TRUE(endedWith(run, ExitStatus::kCommandLineError, "unknown key: " + c.shown + "\n"));
    EXPECT_EQ(keypress_test::beyondThePermissionBreach(), "");
  }
}

}  // namespace
