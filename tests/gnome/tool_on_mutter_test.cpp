// The shipped tool end to end on headless mutter, watched by the observer:
// what arrives at the focused window, with which modifiers, and that a run
// never leaves anything down, however it ends.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "compositor_checks.h"
#include "mutter_fixture.h"
#include "test_vocabulary.h"

namespace gnome_test {
namespace {

using Events = std::vector<std::string>;
using wayland_test::expectPosted;
using wayland_test::axisEvents;
using wayland_test::heldAfter;
using wayland_test::keyEvents;

Events chord(const std::string& keysym, const std::vector<std::string>& modifiers) {
  return wayland_test::chordOfModifierKeys(keysym, modifiers);
}

constexpr char kLost[] = "cannot post events: the remote-desktop session with GNOME was lost\n";
constexpr char kSilent[] = "cannot post events: GNOME stopped answering\n";

using ToolOnMutter = OnMutter;

TEST_F(ToolOnMutter, EveryKeyNameArrivesAsItsKeysymWithNoModifier) {
  wayland_test::expectEveryKeyAlone(
      [this](const std::vector<std::string>& arguments, ChildEnding* ending) {
        return observe(arguments, ending);
      });
}

TEST_F(ToolOnMutter, EachKeyCarriesExactlyItsModifiersCommandBeingControl) {
  struct Case {
    std::vector<std::string> arguments;
    Events expected;
  };
  const Case cases[] = {
      {{"key", "c", "cmd"}, chord("c", {"ctrl"})},
      {{"key", "c", "ctrl"}, chord("c", {"ctrl"})},
      {{"key", "1", "shift"}, chord("exclam", {"shift"})},
      {{"key", "arrow-left", "alt"}, chord("Left", {"alt"})},
      // The user's layout reads Shift and Tab as ISO_Left_Tab; Shift goes
      // down last, so that the Alt key types Alt_L, not Meta_L.
      {{"key", "tab", "ctrl,shift"}, chord("ISO_Left_Tab", {"ctrl", "shift"})},
      {{"key", "v", "cmd,ctrl,alt,shift"}, chord("V", {"ctrl", "alt", "shift"})},
      {{"key", "a", "cmd,,bogus"}, chord("a", {"ctrl"})},
      // Command is the Control key, held for the V.
      {{"paste"}, chord("v", {"ctrl"})},
  };
  for (const Case& c : cases) {
    ChildEnding ending;
    const auto lines = observe(c.arguments, &ending);
    const std::string label = ::testing::PrintToString(c.arguments);
    expectPosted(ending);
    EXPECT_EQ(keyEvents(lines), c.expected) << label;
    EXPECT_EQ(heldAfter(lines), "") << label;
  }
}

// Mutter keeps one modifier state for the seat: Shift that the desktop's
// own keyboard holds (the user's hotkey that spawned the tool) is in effect
// for the tool's keys too, and the interface offers no way to lift it (a
// session cannot release a key it did not press). The README says so.
TEST_F(ToolOnMutter, ModifiersTheUserHoldsStayInEffect) {
  const size_t pressed = observer_.mark();
  ASSERT_TRUE(devices().key(0xffe1 /* Shift_L */, true));
  ASSERT_EQ(keyEvents(settledLinesSince(pressed)), Events{"Shift_L down -"});
  ChildEnding plain, flagged;
  const auto plainLines = observe({"key", "a"}, &plain);
  const auto flaggedLines = observe({"key", "c", "cmd"}, &flagged);
  const size_t released = observer_.mark();
  ASSERT_TRUE(devices().key(0xffe1, false));
  settledLinesSince(released);
  expectPosted(plain);
  expectPosted(flagged);
  EXPECT_EQ(keyEvents(plainLines), (Events{"A down shift", "A up shift"}));
  EXPECT_EQ(keyEvents(flaggedLines),
            (Events{"Control_L down shift", "C down shift+ctrl", "C up shift+ctrl",
                    "Control_L up shift+ctrl"}));
  // The run lets go of its own Control; the user's Shift is the user's.
  EXPECT_EQ(heldAfter(flaggedLines), " modifiers shift");
}

// Mutter sends 10 for a discrete step, beside the step itself.
TEST_F(ToolOnMutter, ScrollLinesAreWheelStepsSignedAsOnXAndCapped) {
  wayland_test::expectScrollsSignedAndCapped(
      [this](const std::vector<std::string>& arguments, ChildEnding* ending) {
        return observe(arguments, ending);
      },
      "10 1", "-10 -1");
}

bool waitForFirstKeyDown(wayland_test::Observer& observer, size_t start) {
  return observer.waitForLine(start, " down ", 5000);
}

TEST_F(ToolOnMutter, AnInterruptedChordIsPostedWholeAndLeavesNothingDown) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const size_t start = observer_.mark();
    RunningChild tool;
    std::string why;
    ASSERT_TRUE(startTool({"paste"}, session(), &tool, &why)) << why;
    ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
    kill(tool.pid(), sig);
    const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
    const auto lines = settledLinesSince(start);
    EXPECT_TRUE(keypress_test::endedAsSignalled(sig, false, ending.signal, ending.exitCode))
        << describe(ending);
    EXPECT_EQ(ending.err(), "");
    EXPECT_EQ(keyEvents(lines), chord("v", {"ctrl"})) << "signal " << sig;
    EXPECT_EQ(heldAfter(lines), "") << "signal " << sig;
  }
}

// SIGKILL cannot be held off: mutter ends the session of a client that
// left the bus, and lets go of every key its keyboard held.
TEST_F(ToolOnMutter, AKilledRunLeavesNothingDown) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"key", "c", "cmd"}, std::vector<std::string>{"paste"}}) {
    const size_t start = observer_.mark();
    RunningChild tool;
    std::string why;
    ASSERT_TRUE(startTool(arguments, session(), &tool, &why)) << why;
    ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
    kill(tool.pid(), SIGKILL);
    const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
    const std::string label = ::testing::PrintToString(arguments);
    EXPECT_EQ(ending.signal, SIGKILL) << describe(ending);
    // Mutter hears of the client's end from the bus, then releases.
    const std::vector<std::string> lines = settledLinesSince(start);
    EXPECT_EQ(heldAfter(lines), "") << label;
    const Events events = keyEvents(lines);
    ASSERT_FALSE(events.empty()) << label;
    EXPECT_EQ(events.back().find(" up "), events.back().find(' ')) << label;
  }
}

// ---------------------------------------------------------------------------
// A mutter that goes away or stops answering: each test has one of its own.

class MutterFailing : public OnMutter {
 protected:
  static void SetUpTestSuite() {}
  void TearDown() override {
    OnMutter::TearDown();
    // The next test gets a fresh mutter.
    mutter().signal(SIGKILL);
  }
};

TEST_F(MutterFailing, MutterKilledMidRunEndsItWithStatusOneAndOneLine) {
  const size_t start = observer_.mark();
  RunningChild tool;
  std::string why;
  ASSERT_TRUE(startTool({"paste"}, session(), &tool, &why)) << why;
  ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
  mutter().signal(SIGKILL);
  const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), kLost);
  EXPECT_EQ(ending.out(), "");
}

TEST_F(MutterFailing, MutterStoppedMidRunEndsItInTimeWithStatusOneAndOneLine) {
  const size_t start = observer_.mark();
  RunningChild tool;
  std::string why;
  ASSERT_TRUE(startTool({"key", "c", "cmd"}, session(), &tool, &why)) << why;
  ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
  mutter().signal(SIGSTOP);
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const ChildEnding ending = keypress_test::processFinish(&tool, 15000);
  clock_gettime(CLOCK_MONOTONIC, &after);
  mutter().signal(SIGCONT);
  const double seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                         static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), kSilent);
  EXPECT_EQ(ending.out(), "");
  // One call waits 2 s at most, and after a failure nothing more is sent.
  EXPECT_LT(seconds, 4.0);
  // Woken up, mutter finds the tool gone and lets go of its keys.
  EXPECT_EQ(heldAfter(settledLinesSince(start)), "");
}

}  // namespace
}  // namespace gnome_test
