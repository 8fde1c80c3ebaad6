// The platform failing under each of the three actions: no source, or any
// set of the action's event creations. The action then posts nothing,
// releases everything it did create, and ends with status 1 and its one
// line (none for a missing source).
#include <gtest/gtest.h>

#include "test_support.h"

namespace keypress_test {
namespace {

using keypress::ExitStatus;
using recording::CallKind;

struct Action {
  std::vector<std::string> args;
  uint32_t creations;   // the events the action creates
  std::string message;  // when any creation fails
};

const Action kActions[] = {
    {{"paste"}, 4, "cannot create paste shortcut\n"},
    {{"key", "c", "cmd"}, 2, "cannot create key event\n"},
    {{"scroll", "0", "-3"}, 1, "cannot create scroll event\n"},
};

// Nothing was posted or flagged, and every object created was released.
void expectNothingPostedAndAllReleased() {
  EXPECT_TRUE(recordedCalls(CallKind::kPost).empty());
  EXPECT_TRUE(recordedCalls(CallKind::kSetFlags).empty());
  EXPECT_EQ(ownershipBreach(), "");
}

size_t eventCreations() {
  return recordedCalls(CallKind::kKeyboardEventCreate).size() +
         recordedCalls(CallKind::kScrollEventCreate).size();
}

TEST(PlatformFailure, NoSourceFailsSilentlyBeforeAnyEvent) {
  for (const Action& action : kActions) {
    SCOPED_TRACE(::testing::PrintToString(action.args));
    recording::Options options;
    options.failSource = true;
    const auto run = runTool(action.args, options);
    EXPECT_TRUE(endedWith(run, ExitStatus::kPlatformFailed, ""));
    EXPECT_EQ(eventCreations(), 0u);
    EXPECT_TRUE(recordedCalls(CallKind::kRelease).empty());
    expectNothingPostedAndAllReleased();
  }
}

TEST(PlatformFailure, AnyMissingEventPostsNothingAndReleasesTheRest) {
  // Every combination of the action's creations failing.
  for (const Action& action : kActions) {
    for (uint32_t failed = 1; failed < (1u << action.creations); ++failed) {
      SCOPED_TRACE(::testing::PrintToString(action.args) + ", failed creations mask " +
                   std::to_string(failed));
      recording::Options options;
      options.failedEventCreations = failed;
      const auto run = runTool(action.args, options);
      EXPECT_TRUE(endedWith(run, ExitStatus::kPlatformFailed, action.message));
      EXPECT_EQ(eventCreations(), action.creations) << "every creation is tried";
      expectNothingPostedAndAllReleased();
    }
  }
}

}  // namespace
}  // namespace keypress_test
