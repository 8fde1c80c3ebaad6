// The shipped tool end to end on headless sway, watched by the observer:
// what arrives at the focused window, with which modifiers, and that a run
// never leaves anything down, however it ends.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "compositor_checks.h"
#include "expected_keysyms.h"
#include "sway_fixture.h"
#include "synth/key_map.h"
#include "test_vocabulary.h"

namespace wayland_test {
namespace {

using Events = std::vector<std::string>;
using wayland_test::expectPosted;
using keypress_test::kCmd;
using keypress_test::kCommandCChord;
using keypress_test::kPasteChord;

// What the observer logs for one transition of a chord carrying `flags`:
// Command is the Control key and Control on Wayland, any other key types
// its keysym on a US keyboard.
std::string observed(const keypress_test::Transition& transition, CGEventFlags flags) {
  std::string keysym = "Control_L";
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    if (entry.keyCode == transition.keyCode && transition.keyCode != 55) {
      keysym = expectedKeysyms().at(std::string(entry.keyName));
    }
  }
  std::string modifiers;
  if (flags & keypress_test::kShift) modifiers += "+shift";
  if (flags & (keypress_test::kCmd | keypress_test::kCtrl)) modifiers += "+ctrl";
  if (flags & keypress_test::kAlt) modifiers += "+alt";
  return keysym + (transition.keyDown ? " down " : " up ") +
         (modifiers.empty() ? "-" : modifiers.substr(1));
}

// The paste as the observer sees it, whatever another keyboard holds: each
// event with exactly the paste's flags.
Events pasteEvents() {
  Events events;
  for (size_t post = 0; post < std::size(kPasteChord); ++post) {
    events.push_back(observed(kPasteChord[post], keypress_test::pasteFlags(post, 0)));
  }
  return events;
}

// `key c cmd` as the observer sees it.
Events commandCEvents() {
  Events events;
  for (const keypress_test::Transition& transition : kCommandCChord) {
    events.push_back(observed(transition, kCmd));
  }
  return events;
}

constexpr char kLost[] =
    "cannot post events: the connection to the Wayland compositor was lost\n";
constexpr char kSilent[] = "cannot post events: the Wayland compositor stopped answering\n";

using ToolOnSway = OnSway;

TEST_F(ToolOnSway, EveryKeyNameArrivesAsItsKeysymWithNoModifier) {
  wayland_test::expectEveryKeyAlone(
      [this](const std::vector<std::string>& arguments, ChildEnding* ending) {
        return observe(arguments, ending);
      });
}

TEST_F(ToolOnSway, EachEventCarriesExactlyItsModifiersCommandBeingControl) {
  struct Case {
    std::vector<std::string> arguments;
    Events expected;
  };
  const Case cases[] = {
      {{"key", "c", "cmd"}, commandCEvents()},
      {{"key", "c", "ctrl"}, {"c down ctrl", "c up ctrl"}},
      {{"key", "1", "shift"}, {"exclam down shift", "exclam up shift"}},
      {{"key", "arrow-left", "alt"}, {"Left down alt", "Left up alt"}},
      {{"key", "tab", "ctrl,shift"}, {"Tab down shift+ctrl", "Tab up shift+ctrl"}},
      {{"key", "v", "cmd,ctrl,alt,shift"}, {"V down shift+ctrl+alt", "V up shift+ctrl+alt"}},
      {{"key", "a", "cmd,,bogus"}, {"a down ctrl", "a up ctrl"}},
      // Command down carries Command; its release carries nothing.
      {{"paste"}, pasteEvents()},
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

TEST_F(ToolOnSway, ModifiersAnotherKeyboardHoldsDoNotLeakIn) {
  ASSERT_TRUE(observer_.command("hold-shift", "holding"));
  ChildEnding plain, flagged;
  const auto plainLines = observe({"key", "a"}, &plain);
  const auto flaggedLines = observe({"key", "c", "cmd"}, &flagged);
  ASSERT_TRUE(observer_.command("release-shift", "released"));
  expectPosted(plain);
  expectPosted(flagged);
  EXPECT_EQ(keyEvents(plainLines), (Events{"a down -", "a up -"}));
  EXPECT_EQ(keyEvents(flaggedLines), commandCEvents());
  EXPECT_EQ(heldAfter(flaggedLines), "");
}

TEST_F(ToolOnSway, ScrollLinesAreWheelStepsSignedAsOnXAndCapped) {
  wayland_test::expectScrollsSignedAndCapped(
      [this](const std::vector<std::string>& arguments, ChildEnding* ending) {
        return observe(arguments, ending);
      },
      "15 1", "-15 -1");
}

// A seat with no keyboard gains one with the tool's own, and its clients
// must take it before a key reaches them: the first key still counts.
TEST_F(ToolOnSway, TheFirstKeyCountsOnASeatThatHadNoKeyboard) {
  ASSERT_TRUE(observer_.command("drop-devices", "dropped"));
  int whole = 0;
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    ChildEnding ending;
    const auto lines = observe({"key", "a", "shift"}, &ending);
    expectPosted(ending);
    whole += keyEvents(lines) == Events{"A down shift", "A up shift"};
    EXPECT_EQ(heldAfter(lines), "");
  }
  EXPECT_EQ(whole, kRuns);
}

// A run creates only the device it uses: on a seat that has the other kind
// alone, the seat never gains that kind during the run, and what the run
// posts still arrives.
TEST_F(ToolOnSway, ARunCreatesOnlyTheDeviceItUses) {
  struct Case {
    const char* drop;             // the observer's device taken away
    const char* seatBefore;       // what the seat then reports
    std::vector<std::string> arguments;
    const char* neverGained;      // the kind the run does not use
    Events (*postedOf)(const std::vector<std::string>&);
    Events posted;
  };
  const Case cases[] = {
      {"drop-pointer", "seat keyboard", {"key", "return"}, "pointer", keyEvents,
       {"Return down -", "Return up -"}},
      {"drop-keyboard", "seat pointer", {"scroll", "0", "-3"}, "keyboard", axisEvents,
       {"vertical 15 1", "vertical 15 1", "vertical 15 1"}},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    ASSERT_TRUE(observer_.command("devices", "devices"));
    const size_t dropped = observer_.mark();
    ASSERT_TRUE(observer_.command(c.drop, "dropped"));
    // The observer hears of the seat's capabilities (the answer comes after
    // a round trip): its silence during the run means something.
    std::string seatBefore;
    for (const std::string& line : observer_.linesSince(dropped)) {
      if (line.rfind("seat ", 0) == 0) seatBefore = line;
    }
    ASSERT_EQ(seatBefore, c.seatBefore) << label;
    ChildEnding ending;
    const auto lines = observe(c.arguments, &ending);
    expectPosted(ending);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("seat ", 0) == 0 && line.find(c.neverGained) != std::string::npos,
                false)
          << label << ": " << line;
    }
    EXPECT_EQ(c.postedOf(lines), c.posted) << label;
  }
}

// The run's first key-down has reached the window: `tool` is in the middle
// of its chord.
bool waitForFirstKeyDown(Observer& observer, size_t start) {
  return observer.waitForLine(start, " down ", 5000);
}

TEST_F(ToolOnSway, AnInterruptedChordIsPostedWholeAndLeavesNothingDown) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const size_t start = observer_.mark();
    RunningChild tool;
    std::string why;
    ASSERT_TRUE(startTool({"paste"}, socket(), &tool, &why)) << why;
    ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
    kill(tool.pid(), sig);
    const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
    ASSERT_TRUE(observer_.sync());
    const auto lines = observer_.linesSince(start);
    // Sent once the first key-down has arrived: never too late.
    EXPECT_TRUE(keypress_test::endedAsSignalled(sig, false, ending.signal, ending.exitCode))
        << describe(ending);
    EXPECT_EQ(ending.err(), "");
    EXPECT_EQ(keyEvents(lines), pasteEvents()) << "signal " << sig;
    EXPECT_EQ(heldAfter(lines), "") << "signal " << sig;
  }
}

// SIGKILL cannot be held off: sway releases the keys of a virtual keyboard
// whose client has gone, and the modifiers were never left in effect
// between two events.
TEST_F(ToolOnSway, AKilledRunLeavesNothingDown) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"key", "c", "cmd"}, std::vector<std::string>{"paste"}}) {
    const size_t start = observer_.mark();
    RunningChild tool;
    std::string why;
    ASSERT_TRUE(startTool(arguments, socket(), &tool, &why)) << why;
    ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
    kill(tool.pid(), SIGKILL);
    const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
    ASSERT_TRUE(observer_.sync());
    const auto lines = observer_.linesSince(start);
    const std::string label = ::testing::PrintToString(arguments);
    EXPECT_EQ(ending.signal, SIGKILL) << describe(ending);
    EXPECT_EQ(heldAfter(lines), "") << label;
    const Events events = keyEvents(lines);
    ASSERT_FALSE(events.empty()) << label;
    EXPECT_EQ(events.back().find(" up "), events.back().find(' ')) << label;
  }
}

// ---------------------------------------------------------------------------
// Compositors that go away or stop answering: each test has one of its own.

class CompositorFailing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = Compositor::unavailable(CompositorKind::kSway);
    if (!why.empty()) GTEST_SKIP() << why;
    std::string failure;
    ASSERT_TRUE(compositor_.start(CompositorKind::kSway, &failure)) << failure;
    ASSERT_TRUE(observer_.start(compositor_.socket(), &failure)) << failure;
  }
  Compositor compositor_;
  Observer observer_;
};

TEST_F(CompositorFailing, ACompositorKilledMidRunEndsItWithStatusOneAndOneLine) {
  const size_t start = observer_.mark();
  RunningChild tool;
  std::string why;
  ASSERT_TRUE(startTool({"paste"}, compositor_.socket(), &tool, &why)) << why;
  ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
  compositor_.signal(SIGKILL);
  const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), kLost);
  EXPECT_EQ(ending.out(), "");
}

// The system call `pid` (stopped) was in, by its number; -1 when it was in
// none or it cannot be read.
long stoppedInSystemCall(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(file >> number)) return -1;
  return number;
}

// Stops `tool`, which has posted its chord's first key, in the pause after
// it: it is asleep there, and has not sent the next key. Only a sleep can
// be that pause: the tool waits for the compositor by polling, and sleeps
// nowhere else in a key's chord once its keyboard is in use. A tool caught
// elsewhere (on a slow machine it may be past the pause before the test
// hears of the first key) is let go on, and false returned.
bool stopInThePauseAfterTheFirstKey(RunningChild* tool) {
  kill(tool->pid(), SIGSTOP);
  int stopSignal = 0;
  if (!keypress_test::processWaitForStop(tool, 10000, &stopSignal)) return false;
  const long call = stoppedInSystemCall(tool->pid());
  if (call == SYS_nanosleep || call == SYS_clock_nanosleep || call == SYS_restart_syscall) {
    return true;
  }
  kill(tool->pid(), SIGCONT);
  return false;
}

TEST_F(CompositorFailing, ACompositorThatStopsAnsweringEndsTheRunInTimeAndGetsItsReleases) {
  // The compositor must stop while the tool still has a key to send: the
  // tool is held in its chord's pause while the compositor is stopped.
  constexpr int kRounds = 10;
  size_t start = 0;
  std::unique_ptr<RunningChild> tool;
  bool caught = false;
  for (int round = 0; round < kRounds && !caught; ++round) {
    start = observer_.mark();
    tool = std::make_unique<RunningChild>();
    std::string why;
    ASSERT_TRUE(startTool({"key", "c", "cmd"}, compositor_.socket(), tool.get(), &why)) << why;
    ASSERT_TRUE(waitForFirstKeyDown(observer_, start));
    caught = stopInThePauseAfterTheFirstKey(tool.get());
    if (!caught) {
      const ChildEnding ending = keypress_test::processFinish(tool.get(), 10000);
      ASSERT_EQ(ending.exitCode, 0) << describe(ending);
      ASSERT_TRUE(observer_.sync());
    }
  }
  if (!caught) {
    GTEST_SKIP() << "the tool was past its chord's 15 ms pause each time the test heard of "
                 << "its first key (" << kRounds << " rounds): this machine is too slow to "
                 << "stop it there";
  }
  compositor_.signal(SIGSTOP);
  kill(tool->pid(), SIGCONT);
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const ChildEnding ending = keypress_test::processFinish(tool.get(), 15000);
  clock_gettime(CLOCK_MONOTONIC, &after);
  compositor_.signal(SIGCONT);
  const double seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                         static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), kSilent);
  EXPECT_LT(seconds, 6.0);
  // Woken up, the compositor finds the tool gone and lets go of its key.
  ASSERT_TRUE(observer_.sync());
  const auto lines = observer_.linesSince(start);
  const Events events = keyEvents(lines);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], commandCEvents()[0]);
  EXPECT_EQ(events[1].rfind("c up ", 0), 0u) << events[1];
  EXPECT_EQ(heldAfter(lines), "");
}

}  // namespace
}  // namespace wayland_test
