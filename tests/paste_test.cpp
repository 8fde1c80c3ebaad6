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

bool isLookupCall(CallKind kind) {
  return kind == CallKind::kInputSourceCopy || kind == CallKind::kInputSourceProperty ||
         kind == CallKind::kDataBytes || kind == CallKind::kKeyboardType ||
         kind == CallKind::kKeyTranslate;
}

// "" when the layout lookup came whole before the first event was made: one
// input source asked for, released there exactly once when there was one,
// nothing else released before the events. Otherwise what was wrong.
std::string lookupBreach() {
  const auto calls = recordedCalls();
  size_t firstEvent = calls.size();
  for (size_t i = 0; i < calls.size() && firstEvent == calls.size(); ++i) {
    if (calls[i].kind == CallKind::kKeyboardEventCreate) firstEvent = i;
  }
  const auto copies = recordedCalls(CallKind::kInputSourceCopy);
  if (copies.size() != 1) return std::to_string(copies.size()) + " input sources asked for";
  size_t releasesBefore = 0, releasesOfTheInputSource = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (i > firstEvent && isLookupCall(calls[i].kind)) {
      return std::string("a ") + recording::callKindName(calls[i].kind) +
             " call after the first event was made";
    }
    if (calls[i].kind != CallKind::kRelease) continue;
    if (i < firstEvent) ++releasesBefore;
    if (calls[i].objectId == copies[0].objectId) ++releasesOfTheInputSource;
  }
  const size_t obtained = copies[0].objectId != 0 ? 1 : 0;
  if (releasesOfTheInputSource != obtained || releasesBefore != obtained) {
    return "the input source released " + std::to_string(releasesOfTheInputSource) +
           " time(s), " + std::to_string(releasesBefore) + " release(s) before the events";
  }
  return "";
}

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

// The V key is found in the layout through which apps read Command
// shortcuts, in its Command state; when the layout cannot say, the US
// position. The chord around it stays as it was.
TEST(Paste, PressesTheKeyThatTypesVInTheUsersLayout) {
  struct Case {
    const char* name;
    const recording::KeyboardLayout* asciiCapableLayout;
    CGKeyCode vKey;
  };
  const std::vector<Case> cases = {
      {"US", &recording::kUsLayout, 9},
      {"Dvorak: where full stop sits on US", &recording::kDvorakLayout, 47},
      {"Dvorak with dead accents before its V", &recording::kDvorakWithDeadKeysLayout, 47},
      {"Colemak-DH: where B sits on US", &recording::kColemakDhLayout, 11},
      {"AZERTY: V stays", &recording::kAzertyLayout, 9},
      {"Dvorak, QWERTY while Command is held", &recording::kDvorakQwertyCommandLayout, 9},
      // Under a non-Latin active layout the system reports the ASCII-capable
      // one the user last used, here US.
      {"Russian active, US ASCII-capable", &recording::kUsLayout, 9},
      {"no layout", nullptr, 9},
      {"a layout without key translation data", &recording::kNoKeyTranslationLayout, 9},
      {"a layout with no V", &recording::kRussianLayout, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording::Options options;
    options.asciiCapableLayout = c.asciiCapableLayout;
    options.heldModifierFlags = kHeldByUser;
    const auto run = runTool({"paste"}, options);
    EXPECT_TRUE(endedWith(run, ExitStatus::kPosted, ""));
    EXPECT_EQ(lookupBreach(), "");
    EXPECT_EQ(ownershipBreach(), "");

    const CGKeyCode keys[] = {55, c.vKey, c.vKey, 55};
    const auto created = recordedCalls(CallKind::kKeyboardEventCreate);
    const auto posts = recordedCalls(CallKind::kPost);
    ASSERT_EQ(created.size(), 4u);
    ASSERT_EQ(posts.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("event " + std::to_string(i + 1));
      EXPECT_EQ(created[i].keyCode, keys[i]);
      EXPECT_EQ(created[i].keyDown, kPasteChord[i].keyDown);
      EXPECT_EQ(posts[i].objectId, created[i].objectId);
      EXPECT_EQ(posts[i].flagsSetByCaller, i < 3);
      EXPECT_EQ(posts[i].flags, pasteFlags(i, kHeldByUser));
      if (i > 0) {
        EXPECT_GE(posts[i].monotonicNs - posts[i - 1].monotonicNs, kMinPauseNs);
      }
    }
  }
}

}  // namespace
