// The paste chord: four real key transitions, Command-V.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using keypress::ExitStatus;
using keypress_test::kAlt;
using keypress_test::kMinPauseNs;
using keypress_test::kPasteChord;
using keypress_test::kShift;
using keypress_test::pasteFlags;
using keypress_test::endedWith;
using keypress_test::ownershipBreach;
using keypress_test::recordedCalls;
using keypress_test::runTool;
using recording::CallKind;

// Two modifiers that are not part of the chord, so that a leak of either into the posted flags
// shows.
constexpr CGEventFlags kHeldByUser = kShift | kAlt;  // as if the user held them

TEST(Paste, PostsTheChordInOrderWithPauses) {
  recording::Options options;
  options.heldModifierFlags = kHeldByUser;
  const auto run = runTool({"paste"}, options);
  EXPECT_TRUE(endedWith(run, ExitStatus::kPosted, ""));

  const auto sources = recordedCalls(CallKind::kSourceCreate);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].sourceState, kCGEventSourceStateCombinedSessionState);

  const auto created = recordedCalls(CallKind::kKeyboardEventCreate);
  const auto posts = recordedCalls(CallKind::kPost);
  // The loops below read entries 0 to 3 of both lists, so a wrong count must stop the test here,
  // before those reads.
  ASSERT_EQ(created.size(), 4u);
  ASSERT_EQ(posts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("event " + std::to_string(i + 1));
    EXPECT_EQ(created[i].sourceId, sources[0].objectId);
    EXPECT_EQ(created[i].keyCode, kPasteChord[i].keyCode);
    EXPECT_EQ(created[i].keyDown, kPasteChord[i].keyDown);
    EXPECT_EQ(posts[i].objectId, created[i].objectId);
    EXPECT_EQ(posts[i].tap, kCGHIDEventTap);
    if (i > 0) {
      EXPECT_GE(posts[i].monotonicNs - posts[i - 1].monotonicNs, kMinPauseNs);
    }
  }
  // Exactly Command on the first three, whatever the user holds; the Command
  // key-up goes out as it was created.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(posts[i].flagsSetByCaller, i < 3) << "post " << i + 1;
    // New events start with the held Shift and Alt, and setting flags replaces the whole mask. The
    // first three must therefore lose both, while the fourth, never flagged, still shows what it
    // was created with.
    EXPECT_EQ(posts[i].flags, pasteFlags(i, kHeldByUser)) << "post " << i + 1;
  }
  // The mark on each post only says that flags were set at least once; the count rules out a
  // second call.
  EXPECT_EQ(recordedCalls(CallKind::kSetFlags).size(), 3u);

  // All four exist before the first is touched.
  const auto calls = recordedCalls();
  // firstUse starts past the end so that min can only lower it. If the permission query and the
  // source take indexes 0 and 1, the creations take 2 to 5 and the first use is 6 or later.
  size_t lastCreate = 0, firstUse = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == CallKind::kKeyboardEventCreate) lastCreate = i;
    if (calls[i].kind == CallKind::kSetFlags || calls[i].kind == CallKind::kPost) {
      firstUse = std::min(firstUse, i);
    }
  }
  EXPECT_LT(lastCreate, firstUse);
  EXPECT_EQ(ownershipBreach(), "");
}

}  // namespace
