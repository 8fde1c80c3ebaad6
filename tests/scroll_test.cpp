// One line-unit scroll-wheel event.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using keypress::ExitStatus;
using keypress_test::endedWith;
using keypress_test::ownershipBreach;
using keypress_test::recordedCalls;
using keypress_test::runTool;
using recording::CallKind;

// Each run must leave exactly one source, one scroll event made from it and one post of that
// event, with no keyboard event and no flags set.
TEST(Scroll, PostsOneLineEventWithDyVerticalAndDxHorizontal) {
  struct Case {
    std::string dx, dy;
    int32_t horizontal, vertical;
  };
  // Zero amounts still post an event, and a plus sign or a leading space is accepted. The last row
  // holds both ends of the 32-bit range; its minimum is written as a subtraction because
  // 2147483648 does not fit an int.
  const std::vector<Case> cases = {
      {"0", "-3", 0, -3},
      {"4", "0", 4, 0},
      {"0", "0", 0, 0},
      {"+2", "-2", 2, -2},
      {" 5", "1", 5, 1},
      {"-2147483648", "2147483647", -2147483647 - 1, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx + " " + c.dy);
    const auto run = runTool({"scroll", c.dx, c.dy});
    EXPECT_TRUE(endedWith(run, ExitStatus::kPosted, ""));
    const auto sources = recordedCalls(CallKind::kSourceCreate);
    // Stops the test here on a wrong count, since element 0 is read next.
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].sourceState, kCGEventSourceStateCombinedSessionState);
    const auto created = recordedCalls(CallKind::kScrollEventCreate);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].sourceId, sources[0].objectId);
    EXPECT_EQ(created[0].scrollUnit, kCGScrollEventUnitLine);
    EXPECT_EQ(created[0].wheelCount, 2u);
    // The command line gives dx first. Rows with unequal amounts, such as 4 and 0, fail if the
    // axes are exchanged.
    EXPECT_EQ(created[0].verticalLines, c.vertical);
    EXPECT_EQ(created[0].horizontalLines, c.horizontal);
    const auto posts = recordedCalls(CallKind::kPost);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].objectId, created[0].objectId);
    EXPECT_EQ(posts[0].tap, kCGHIDEventTap);
    EXPECT_TRUE(recordedCalls(CallKind::kSetFlags).empty());
    EXPECT_TRUE(recordedCalls(CallKind::kKeyboardEventCreate).empty());
    EXPECT_EQ(ownershipBreach(), "");
  }
}

// One bad amount is enough, in either position, and the message is the same without repeating the
// input. A trailing space is refused although a leading one is accepted above.
TEST(Scroll, AmountsThatAreNotWholeIntegersAreRejectedBeforeAnythingIsCreated) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5 ", "1"},  {"1.5", "0"}, {"0x10", "1"}, {"-", "1"},
      {"", "1"},    {"1", ""},    {"0", "three"}, {"x", "y"},
      {"2147483648", "0"},   // would not survive the 32-bit wheel
      {"0", "-2147483649"},
      {"%s", "%n"},
  };
  for (const auto& [dx, dy] : cases) {
    SCOPED_TRACE(dx + " " + dy);
    const auto run = runTool({"scroll", dx, dy});
    EXPECT_TRUE(endedWith(run, ExitStatus::kCommandLineError, "scroll requires integer dx and dy\n"));
    EXPECT_EQ(keypress_test::beyondThePermissionBreach(), "");
  }
}

}  // namespace
