// The shipped tool against a real X server: every run is a separate process
// of the real binary, and what counts is what the server processed, with the
// server's own times and modifier state, as the observer saw it.
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "named_keys.h"
#include "private_display.h"
#include "synth/key_map.h"
#include "tool_fixture.h"

namespace x11_test {
namespace {

using keypress_test::kMinPauseMs;
// Each reason the tool cannot post has its own line.
const std::string kNoSession =
    "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY is set)\n";
const std::string kUnreachable =
    "cannot post events: the X display named by DISPLAY cannot be reached\n";
const std::string kNoXTest = "cannot post events: the X display offers no XTEST extension\n";
const std::string kClosedConnection =
    "cannot post events: the X display closed the connection\n";

// Modifier keys as the server numbers them (evdev key code + 8).
constexpr uint8_t kShift = 50, kControl = 37, kSuper = 133;

class OnlyOnX : public ToolOnDisplay {};

// ---------------------------------------------------------------------------
// Keys

struct Chord {
  Args args;
  // The key transitions the server must process, in order: "133v" is
  // keycode 133 down, "54^" keycode 54 up.
  std::string transitions;
  // The events that are posts of their own, each one at least the pause
  // after the one before; the modifier presses and releases around a post
  // belong to it.
  std::vector<size_t> posts;
};

// Command is Control on X.
const std::vector<Chord> kChords = {
    {{"key", "c", "cmd"}, "37v 54v 54^ 37^", {1, 2}},
    {{"key", "tab", "ctrl,shift"}, "37v 50v 23v 23^ 50^ 37^", {2, 3}},
    // Control-V: the Control key's own transitions are the modifier.
    {{"paste"}, "37v 55v 55^ 37^", {0, 1, 2, 3}},
    {{"key", "a"}, "38v 38^", {0, 1}},
    {{"key", "arrow-left", "alt"}, "64v 113v 113^ 64^", {1, 2}},
    // All four, Command and Control being one: pressed Control, Alt, Shift
    // (Shift last, so that the Alt key types Alt, not Meta); released in
    // reverse.
    {{"key", "f5", "cmd,alt,shift,ctrl"}, "37v 64v 50v 71v 71^ 50^ 64^ 37^", {3, 4}},
    // Repeats, empty pieces and unknown words add nothing.
    {{"key", "z", ",shift,,shift,Cmd,meta"}, "50v 52v 52^ 50^", {1, 2}},
    {{"key", "return", ""}, "36v 36^", {0, 1}},
};

// The server stamps each event with its own clock: each post of a run (a
// named key's press and its release; each post of a chord, the modifiers'
// presses and releases around a key belonging to it) comes at least the
// pause after the one before, as the server processed them, with the keys
// the server numbers so on its usual keymap. What reaches the window (every
// key's keysym, each chord's modifiers) is the desktops' shared case.
TEST_F(OnlyOnX, EachPostComesAtLeastThePauseAfterTheOneBeforeByTheServersClock) {
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    const ToolRun result = run({"key", std::string(entry.keyName)});
    SCOPED_TRACE("key " + std::string(entry.keyName) + ": " + timeline(result.events));
    expectQuietSuccess(result.ending);
    ASSERT_EQ(result.events.size(), 2u) << transitions(result.events);
    EXPECT_GE(result.events[1].time - result.events[0].time, kMinPauseMs);
  }
  for (const Chord& chord : kChords) {
    SCOPED_TRACE(argsText(chord.args));
    const ToolRun result = run(chord.args);
    expectQuietSuccess(result.ending);
    SCOPED_TRACE(timeline(result.events));
    ASSERT_EQ(transitions(result.events), chord.transitions);
    for (size_t i = 1; i < chord.posts.size(); ++i) {
      const DeviceEvent& before = result.events[chord.posts[i - 1]];
      const DeviceEvent& after = result.events[chord.posts[i]];
      EXPECT_GE(after.time - before.time, kMinPauseMs)
          << "between " << transition(before) << " and " << transition(after);
    }
    EXPECT_EQ(heldDown(), "");
  }
}

TEST_F(OnlyOnX, AModifierTheUserHoldsStaysWhenAskedForAndIsLiftedOtherwise) {
  // Someone else holds a modifier when the tool runs. One the chord asks for
  // is neither pressed again nor lifted: in effect throughout and still down
  // afterwards. One it does not ask for is lifted before the first event
  // and never pressed again.
  struct Case {
    uint8_t held;
    Args args;
    std::string transitions;  // the tool's own
    bool staysDown;
  };
  const Case cases[] = {
      {kShift, {"key", "c", "cmd,shift"}, "37v 54v 54^ 37^", true},
      {kControl, {"key", "c", "cmd"}, "54v 54^", true},
      {kShift, {"key", "a", "shift"}, "38v 38^", true},
      // Paste's own Control is the user's, left alone.
      {kControl, {"paste"}, "55v 55^", true},
      {kShift, {"key", "a"}, "50^ 38v 38^", false},
      {kSuper, {"paste"}, "133^ 37v 55v 55^ 37^", false},
      {kControl, {"key", "a", "shift"}, "37^ 50v 38v 38^ 50^", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(argsText(c.args) + " while keycode " + std::to_string(c.held) + " is held");
    TestPoster user;
    std::string why;
    ASSERT_TRUE(user.open(display(), &why)) << why;
    ASSERT_TRUE(user.post(XCB_KEY_PRESS, c.held));
    const ToolRun result = run(c.args);
    expectQuietSuccess(result.ending);
    SCOPED_TRACE(timeline(result.events));
    EXPECT_EQ(transitions(result.events), c.transitions);
    const uint16_t heldMask = observer_.modifierMaskOf(c.held);
    for (const DeviceEvent& event : result.events) {
      if (c.staysDown) {
        EXPECT_EQ(event.state & heldMask, heldMask) << "not in effect at " << transition(event);
      } else if (event.detail != c.held) {
        EXPECT_EQ(event.state & heldMask, 0) << "in effect at " << transition(event);
      }
    }
    EXPECT_EQ(heldDown(), c.staysDown ? " key " + std::to_string(c.held) : "");
    if (c.staysDown) {
      ASSERT_TRUE(user.post(XCB_KEY_RELEASE, c.held));
    }
    EXPECT_EQ(heldDown(), "");
  }
}

// ---------------------------------------------------------------------------
// Interrupted runs

// Signals during a chord, at set moments among the others, are in
// signals_on_x_test.cpp.

// An interval timer the caller hands down, due 30 ms after the start: the
// connect puts a deadline timer of its own in its place for a moment and
// must put the caller's back, less the time taken. Due mid-chord, it waits
// for the chord, then ends the run; due before the chord (a slow start), it
// ends the run before anything is pressed. Lost at the connect, the run
// would exit 0.
void inheritTimerDueIn30Ms() {
  const itimerval timer = {{0, 0}, {0, 30000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

TEST_F(OnlyOnX, ACallersIntervalTimerOutlivesTheConnect) {
  const Chord& paste = kChords[2];
  keypress_test::ToolStart timerHandedDown = toolOn(display(), paste.args);
  timerHandedDown.inChild = inheritTimerDueIn30Ms;
  const ToolRun result = runWith(timerHandedDown);
  const std::string arrived = transitions(result.events);
  EXPECT_TRUE(arrived == "(nothing)" || arrived == paste.transitions) << timeline(result.events);
  EXPECT_EQ(result.ending.signal, SIGALRM) << describe(result.ending);
  EXPECT_EQ(result.ending.err(), "");
  EXPECT_EQ(heldDown(), "");
}

// ---------------------------------------------------------------------------
// No display to post to

TEST(ToolWithoutXTest, EveryWellShapedRunIsRefusedWithTheSameLine) {
  VirtualDisplay withoutXTest;
  std::string why;
  ASSERT_TRUE(withoutXTest.start({"-extension", "XTEST"}, &why)) << why;
  {
    // (The server then has no RECORD either: nothing to observe there, and
    // nothing could be posted.)
    TestPoster probe;
    ASSERT_FALSE(probe.open(withoutXTest.name(), &why)) << withoutXTest.name() << " has XTEST";
    ASSERT_NE(why.find("no XTEST"), std::string::npos) << why;
  }

  // A display number nobody serves: the first from a high one that refuses.
  std::string unserved;
  for (int number = 4000; number < 4100 && unserved.empty(); ++number) {
    EventObserver probe;
    if (!probe.open(":" + std::to_string(number), &why)) unserved = ":" + std::to_string(number);
  }
  ASSERT_FALSE(unserved.empty());

  struct Surroundings {
    const char* what;
    std::optional<std::string> display;
    const std::string& refusal;
  };
  const Surroundings surroundings[] = {
      {"DISPLAY unset", std::nullopt, kNoSession},
      {"DISPLAY empty", std::string(), kNoSession},
      {"DISPLAY naming no server", unserved, kUnreachable},
      {"DISPLAY not a display name", std::string("no display here"), kUnreachable},
      {"a server without XTEST", withoutXTest.name(), kNoXTest},
  };
  // The permission comes before the arguments: even an unknown key name
  // gets the refusal.
  const Args commands[] = {{"paste"},
                           {"key", "c", "cmd"},
                           {"scroll", "0", "-3"},
                           {"key", "no-such-key"},
                           {"scroll", "x", "y"}};
  for (const Surroundings& s : surroundings) {
    for (const Args& args : commands) {
      SCOPED_TRACE(std::string(s.what) + ": " + argsText(args));
      const ChildEnding ending =
          keypress_test::runToolToItsEnd(toolOn(s.display, args), kRunTimeoutMs);
      EXPECT_EQ(describe(ending), "exited with status 1");
      EXPECT_EQ(ending.err(), s.refusal);
      EXPECT_EQ(ending.out(), "");
    }
  }
  // The wrong shape is still a usage error, display or not.
  const ChildEnding ending =
      keypress_test::runToolToItsEnd(toolOn(std::nullopt, {"paste", "now"}), kRunTimeoutMs);
  EXPECT_EQ(ending.exitCode, 2) << describe(ending);
  EXPECT_EQ(ending.err().rfind("usage: dulvix-keypress ", 0), 0u) << ending.err();
}

// ---------------------------------------------------------------------------
// A server that dies as the run starts (one that dies mid-run is the
// desktops' shared case)

TEST(ToolWhenTheServerDies, AServerGoneAsTheRunStartsEndsItPromptlyAndIsNeverASuccess) {
  PrivateDisplay display;
  std::string why;
  ASSERT_TRUE(display.start(&why)) << why;
  keypress_test::RunningChild tool;
  ASSERT_TRUE(keypress_test::startTool(toolOn(display.server.name(), {"paste"}), &tool, &why))
      << why;
  display.server.kill(SIGKILL);
  const int64_t killedAt = nowMs();
  const ChildEnding ending = keypress_test::processFinish(&tool, kRunTimeoutMs);
  const int64_t tookMs = nowMs() - killedAt;
  display.observer.stop();
  EXPECT_FALSE(ending.hung) << "still running " << kRunTimeoutMs << " ms after its server died";
  EXPECT_LT(tookMs, 3000) << "the tool ended " << tookMs << " ms after its server";
  EXPECT_EQ(ending.signal, 0) << describe(ending);
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.out(), "");
  // Gone before the run connected, or after.
  EXPECT_TRUE(ending.err() == kUnreachable || ending.err() == kClosedConnection) << ending.err();
}

}  // namespace
}  // namespace x11_test
