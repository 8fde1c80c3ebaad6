// The platform failing under each of the three actions: no source, or any
// set of the action's event creations. The action then posts nothing,
// releases everything it did create, and ends with status 1 and its one
// line (none for a missing source). And a run that fails after its posts
// began (a display that stopped answering): the platform's own line, status 1.
#include <gtest/gtest.h>

#include "test_support.h"

namespace keypress_test {
namespace {

using keypress::ExitStatus;
using recording::CallKind;

const std::string kRunFailure = std::string(recording::kRunFailureLine) + "\n";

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
  for (const Action& action : actions()) {
    SCOPED_TRACE(actionText(action));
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
  for (const Action& action : actions()) {
    for (uint32_t failed = 1; failed < (1u << action.posts); ++failed) {
      SCOPED_TRACE(actionText(action) + ", failed creations mask " +
                   std::to_string(failed));
      recording::Options options;
      options.failedEventCreations = failed;
      const auto run = runTool(action.args, options);
      EXPECT_TRUE(endedWith(run, ExitStatus::kPlatformFailed, action.creationFailure + "\n"));
      EXPECT_EQ(eventCreations(), action.posts) << "every creation is tried";
      expectNothingPostedAndAllReleased();
    }
  }
}

// The platform knows a run failed only after the fact, and says so once the
// source is released: the tool must ask then, write that line alone and end
// with status 1, whichever post the failure followed. The chord itself is
// the platform's to cut short; the tool still releases everything once.
TEST(PlatformFailure, ARunThatFailsMidwayEndsWithThePlatformsLine) {
#if defined(__APPLE__)
  GTEST_SKIP() << "the system's event services never fail a granted run";
#endif
  for (const Action& action : actions()) {
    for (int32_t after = 0; after < static_cast<int32_t>(action.posts); ++after) {
      SCOPED_TRACE(actionText(action) + ", failed after post " +
                   std::to_string(after));
      recording::Options options;
      options.failRunAfterPost = after;
      const auto run = runTool(action.args, options);
      EXPECT_TRUE(endedWith(run, ExitStatus::kPlatformFailed, kRunFailure));
      EXPECT_EQ(recordedCalls(CallKind::kPost).size(), action.posts);
      EXPECT_EQ(ownershipBreach(), "");
    }
  }
}

}  // namespace
}  // namespace keypress_test

