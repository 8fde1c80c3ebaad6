#include "tool_on_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "expected_keysyms.h"
#include "process_deaths.h"
#include "silent_socket.h"
#include "starved_surroundings.h"
#include "synth/key_map.h"
#include "test_vocabulary.h"

namespace desktop_test {

const char kToolOnDesktopFile[] = __FILE__;

namespace {

using Events = std::vector<std::string>;
using Arguments = std::vector<std::string>;

// `first`, then `second`.
Events operator+(Events first, const Events& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A chord as it reaches the window on every desktop: the modifiers' keys go
// down before the key, in the order given ("shift", "ctrl", "alt"), and up
// after it, newest first; each event shows the modifiers in effect, in the
// observer's order (a modifier takes effect once its key is down).
Events chord(const std::string& keysym, const std::vector<std::string>& modifiers) {
  static const std::map<std::string, std::string> kKeyOf = {
      {"ctrl", "Control_L"}, {"alt", "Alt_L"}, {"shift", "Shift_L"}};
  auto state = [](const std::vector<std::string>& held) {
    std::string text;
    for (const char* name : {"shift", "ctrl", "alt"}) {
      if (std::find(held.begin(), held.end(), name) != held.end()) text += std::string("+") + name;
    }
    return text.empty() ? std::string("-") : text.substr(1);
  };
  Events events;
  std::vector<std::string> held;
  for (const std::string& modifier : modifiers) {
    events.push_back(kKeyOf.at(modifier) + " down " + state(held));
    held.push_back(modifier);
  }
  events.push_back(keysym + " down " + state(held));
  events.push_back(keysym + " up " + state(held));
  for (size_t i = modifiers.size(); i-- > 0;) {
    events.push_back(kKeyOf.at(modifiers[i]) + " up " + state(held));
    held.pop_back();
  }
  return events;
}

// The modifier states the window was told in `lines` that are not those of
// the modifier keys down at that moment, "" when none: a run must never
// state a modifier whose key it does not hold, nor drop one it holds.
std::string modifiersNotMatchingTheirKeys(const std::vector<std::string>& lines) {
  static const std::map<std::string, std::string> kModifierOf = {
      {"Shift_L", "shift"}, {"Control_L", "ctrl"}, {"Alt_L", "alt"}};
  std::set<std::string> down;
  std::string mismatches;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string first, second, state;
    words >> first >> second >> state;
    if (first == "key" && kModifierOf.count(second) != 0) {
      if (state == "down") down.insert(kModifierOf.at(second));
      else down.erase(kModifierOf.at(second));
    } else if (first == "modifiers") {
      std::string expected;
      for (const char* name : {"shift", "ctrl", "alt"}) {
        if (down.count(name) != 0) expected += std::string("+") + name;
      }
      expected = expected.empty() ? "-" : expected.substr(1);
      if (second != expected) mismatches += " [" + line + " with " + expected + " down]";
    }
  }
  return mismatches;
}

struct ChordRow {
  Arguments arguments;
  PerDesktop<Events> expected;
};

// The same chord on every desktop.
PerDesktop<Events> everywhere(const Events& events) { return {events, events, events, events}; }

// Each command with modifiers, as it reaches the window. Command is the
// Control key everywhere.
const std::vector<ChordRow>& chordRows() {
  static const std::vector<ChordRow> rows = {
      {{"key", "c", "cmd"}, everywhere(chord("c", {"ctrl"}))},
      {{"key", "c", "ctrl"}, everywhere(chord("c", {"ctrl"}))},
      {{"key", "1", "shift"}, everywhere(chord("exclam", {"shift"}))},
      {{"key", "arrow-left", "alt"}, everywhere(chord("Left", {"alt"}))},
      // The user's keymap is the system's: Shift and Tab type ISO_Left_Tab
      // (the wlroots keyboard brings the seat's keymap).
      {{"key", "tab", "ctrl,shift"}, everywhere(chord("ISO_Left_Tab", {"ctrl", "shift"}))},
      // Shift goes down last, so that the Alt key types Alt_L, not Meta_L.
      {{"key", "v", "cmd,ctrl,alt,shift"}, everywhere(chord("V", {"ctrl", "alt", "shift"}))},
      {{"key", "a", "cmd,,bogus"}, everywhere(chord("a", {"ctrl"}))},
      // Repeats, empty pieces and unknown words add nothing; nor does an
      // empty list.
      {{"key", "z", ",shift,,shift,Cmd,meta"}, everywhere(chord("Z", {"shift"}))},
      {{"key", "return", ""}, everywhere(chord("Return", {}))},
      {{"key", "a", "shift"}, everywhere(chord("A", {"shift"}))},
      {{"paste"}, everywhere(chord("v", {"ctrl"}))},
  };
  return rows;
}

const Events& pasteOn(DesktopKind kind) { return expectedChord(kind, {"paste"}); }
const Events& commandCOn(DesktopKind kind) { return expectedChord(kind, {"key", "c", "cmd"}); }

// A run's ending line when the desktop goes away, or stops answering, and
// how long the run may take to end then (one wait is 2 s at most).
struct Departure {
  std::string lost;
  std::string silent;
  int withinMs;
};
const PerDesktop<Departure> kDepartures = {
    {"cannot post events: the connection to the Wayland compositor was lost\n",
     "cannot post events: the Wayland compositor stopped answering\n", 6000},
    {"cannot post events: the connection to the Wayland compositor was lost\n",
     "cannot post events: the Wayland compositor stopped answering\n", 6000},
    // After a failure nothing more is sent.
    {"cannot post events: the remote-desktop session with GNOME was lost\n",
     "cannot post events: GNOME stopped answering\n", 4000},
    {"cannot post events: the X display closed the connection\n",
     "cannot post events: the X display stopped answering\n", 3000},
};

// A run's ending line when the server has stopped with its listening queue
// full: the connect's own (on GNOME too, the wlroots backend being the
// first a Wayland session tries).
const PerDesktop<std::string> kStoppedAtTheConnect = {
    "cannot post events: the Wayland compositor stopped answering\n",
    "cannot post events: the Wayland compositor stopped answering\n",
    "cannot post events: the Wayland compositor stopped answering\n",
    "cannot post events: the X display stopped answering\n"};

void everyKeyNameArrivesAsItsKeysymWithNoModifier(DesktopTest& test) {
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    const std::string name(entry.keyName);
    const std::string keysym = expectedKeysyms().at(name);
    ChildEnding ending;
    const auto lines = test.observe({"key", name}, &ending, "key " + keysym + " up - ");
    expectPosted(ending);
    EXPECT_EQ(keyEvents(lines), (Events{keysym + " down -", keysym + " up -"})) << "key " << name;
    EXPECT_EQ(heldAfter(lines), "") << "key " << name;
  }
}

// Each chord arrives whole with its modifiers. Where the desktop may hand
// the keys over before the run's keymap, the window reads them either with
// the run's keymap (its kind's column) or with the one it had, the
// system's (KWin's column): the two differ only where the system's keymap
// types another keysym at that position (Shift and Tab).
void eachChordCarriesExactlyItsModifiersCommandBeingControl(DesktopTest& test) {
  const bool eitherKeymap = test.desktop().mayHandKeysBeforeTheirKeymap();
  for (const ChordRow& row : chordRows()) {
    ChildEnding ending;
    const Events& expected = row.expected.of(test.desktop().kind());
    const auto lines = test.observe(row.arguments, &ending, "key " + expected.back() + " ");
    const std::string label = ::testing::PrintToString(row.arguments);
    expectPosted(ending);
    const bool readWithTheSystemsKeymap = eitherKeymap && keyEvents(lines) == row.expected.kwin;
    EXPECT_EQ(keyEvents(lines), readWithTheSystemsKeymap ? row.expected.kwin : expected) << label;
    EXPECT_EQ(modifiersNotMatchingTheirKeys(lines), "") << label;
    EXPECT_EQ(heldAfter(lines), "") << label;
  }
}

// A line is one wheel step, signed as on X: what the observer shows after
// the axis of one step down or right, and of one up or left. KWin passes a
// value on with no discrete step, and 15 is one notch; mutter sends 10 for
// a discrete step, beside the step itself. X's observer shows a wheel
// button's click (4 up, 5 down, 6 left, 7 right) as one step, with the
// modifiers in effect: none.
const PerDesktop<std::pair<std::string, std::string>> kWheelStep = {
    {"15 1", "-15 -1"}, {"15 0", "-15 0"}, {"10 1", "-10 -1"}, {"1 -", "-1 -"}};

// Scroll lines arrive as wheel steps, vertical first, and are capped at
// 10000 a direction, the most negative amount included.
void scrollLinesAreWheelStepsSignedAsOnXAndCapped(DesktopTest& test) {
  const auto& [down, up] = kWheelStep.of(test.desktop().kind());
  struct Case {
    Arguments arguments;
    Events expected;
  };
  auto steps = [](size_t count, const std::string& step) { return Events(count, step); };
  Events both = steps(2, "vertical " + down);
  both.push_back("horizontal " + up);
  const Case cases[] = {
      {{"scroll", "0", "-3"}, steps(3, "vertical " + down)},
      {{"scroll", "0", "2"}, steps(2, "vertical " + up)},
      {{"scroll", "4", "0"}, steps(4, "horizontal " + up)},    // left
      {{"scroll", "-1", "0"}, steps(1, "horizontal " + down)},  // right
      {{"scroll", "1", "-2"}, both},
      {{"scroll", "-1", "1"}, steps(1, "vertical " + up) + steps(1, "horizontal " + down)},
      {{"scroll", "0", "0"}, {}},
      // The cap on the positive side, the largest amount included.
      {{"scroll", "2147483647", "10001"},
       steps(10000, "vertical " + up) + steps(10000, "horizontal " + up)},
  };
  for (const Case& c : cases) {
    ChildEnding ending;
    const auto lines = test.observe(c.arguments, &ending);
    expectPosted(ending);
    EXPECT_EQ(axisEvents(lines), c.expected) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(heldAfter(lines), "") << ::testing::PrintToString(c.arguments);
  }
  ChildEnding ending;
  const auto lines = test.observe({"scroll", "-2147483648", "-2147483648"}, &ending);
  expectPosted(ending);
  const Events axis = axisEvents(lines);
  EXPECT_EQ(std::count(axis.begin(), axis.end(), "vertical " + down), 10000);
  EXPECT_EQ(std::count(axis.begin(), axis.end(), "horizontal " + down), 10000);
  EXPECT_EQ(axis.size(), 20000u);
  // In order: every vertical step before the first horizontal one.
  Events inOrder = steps(10000, "vertical " + down);
  inOrder.resize(20000, "horizontal " + down);
  const auto firstDifference =
      std::mismatch(axis.begin(), axis.end(), inOrder.begin(), inOrder.end()).first;
  EXPECT_EQ(firstDifference - axis.begin(), static_cast<ptrdiff_t>(axis.size()))
      << "the steps out of order from there on";
}

// A window that stops reading for a quarter of a second in the middle of
// the cap keeps its connection and gets every step: a compositor cuts off a
// client whose socket fills with events it has not read. Where the
// compositor cuts a window off sooner, the pause is the one it keeps.
void aWindowThatPausesAQuarterSecondGetsEveryStepOfTheCap(DesktopTest& test) {
  const std::string down = kWheelStep.of(test.desktop().kind()).first;
  const size_t start = test.observer_.mark();
  RunningChild tool;
  std::string why;
  ASSERT_TRUE(test.startTool({"scroll", "0", "-10000"}, &tool, &why)) << why;
  ASSERT_TRUE(test.observer_.waitForLine(start, "axis", 5000));
  kill(test.observer_.pid(), SIGSTOP);
  keypress_test::sleepMs(test.desktop().windowPauseKeptMs());
  kill(test.observer_.pid(), SIGCONT);
  // Read to its end, so that its standard streams are judged too.
  const ChildEnding ending = keypress_test::processFinish(&tool, 60000);
  expectPosted(ending);
  const Events axis = axisEvents(test.linesSince(start));
  EXPECT_EQ(axis.size(), 10000u) << "the window was cut off, or steps were lost";
  EXPECT_EQ(std::count(axis.begin(), axis.end(), "vertical " + down),
            static_cast<ptrdiff_t>(axis.size()));
}

// A signal that ends the tool, sent once its first key-down has reached the
// window (never too late), is held until the chord is whole.
void anInterruptedChordIsPostedWholeAndLeavesNothingDown(DesktopTest& test) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const size_t start = test.observer_.mark();
    RunningChild tool;
    std::string why;
    ASSERT_TRUE(test.startTool({"paste"}, &tool, &why)) << why;
    ASSERT_TRUE(test.waitForFirstKeyDown(start));
    kill(tool.pid(), sig);
    const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
    const auto lines = test.linesSince(start);
    EXPECT_TRUE(keypress_test::endedAsSignalled(sig, false, ending.signal, ending.exitCode))
        << describe(ending);
    EXPECT_EQ(ending.err(), "");
    EXPECT_EQ(keyEvents(lines), pasteOn(test.desktop().kind())) << "signal " << sig;
    EXPECT_EQ(heldAfter(lines), "") << "signal " << sig;
  }
}

// How many runs a test starts to catch one in its chord's first pause.
constexpr int kRoundsToCatchAPause = 10;

// Starts the tool with `arguments` and, once its first key has arrived,
// stops it in a pause of its chord (stopInAPauseOfItsChord), so that what
// the test does next finds the chord under way, however slow the observer:
// a run that ends first is let finish (it must post), and another started.
// False, with a failure or when no run could be caught; `*start` marks the
// caught run's first line.
bool startStoppedInAPause(DesktopTest& test, const Arguments& arguments,
                                 std::unique_ptr<RunningChild>* tool, size_t* start) {
  for (int round = 0; round < kRoundsToCatchAPause; ++round) {
    *start = test.observer_.mark();
    *tool = std::make_unique<RunningChild>();
    std::string why;
    if (!test.startTool(arguments, tool->get(), &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    if (!test.waitForFirstKeyDown(*start)) {
      ADD_FAILURE() << "no key of " << ::testing::PrintToString(arguments) << " arrived";
      return false;
    }
    if (stopInAPauseOfItsChord(tool->get())) return true;
    const ChildEnding ending = keypress_test::processFinish(tool->get(), 10000);
    EXPECT_EQ(ending.exitCode, 0) << describe(ending);
    test.linesSince(*start);
  }
  return false;
}

// Why a test that needs a run caught in its pause says it is skipped.
constexpr char kNeverCaught[] =
    "the tool ended its chord before the test could stop it in a pause, 10 runs in a row: "
    "this machine is too slow to stop it there";

// A run that dies without a word (SIGKILL, which cannot be held off; SIGKILL
// to every process sharing its memory, as the out-of-memory killer sends it;
// SIGABRT): what it held is let go of (by sway, mutter and KWin 6 as its
// client goes, by the run's guardian on KWin 5, which keeps a dead fake
// input client's keys down), and the next run's key comes with no modifier
// of the dead one's.
void aKilledRunLeavesNothingDown(DesktopTest& test) {
  struct Case {
    Arguments arguments;
    keypress_test::DeathCase death;
  };
  using keypress_test::kDeaths;
  const Case cases[] = {
      {{"key", "c", "cmd"}, kDeaths[0]},
      {{"key", "return", "ctrl,alt,shift"}, kDeaths[0]},
      {{"paste"}, kDeaths[0]},
      {{"paste"}, kDeaths[1]},
      {{"paste"}, kDeaths[2]},
  };
  for (const Case& c : cases) {
    size_t start = 0;
    std::unique_ptr<RunningChild> tool;
    if (!startStoppedInAPause(test, c.arguments, &tool, &start)) {
      ASSERT_FALSE(::testing::Test::HasFailure());
      GTEST_SKIP() << kNeverCaught;
    }
    // Dies as it goes on: a stopped process takes SIGKILL at once, and
    // SIGABRT once continued.
    keypress_test::inflict(c.death.death, tool->pid());
    kill(tool->pid(), SIGCONT);
    const ChildEnding ending = keypress_test::processFinish(tool.get(), 10000);
    const auto lines = test.linesOnceAKilledRunIsReleased(start);
    const std::string label = ::testing::PrintToString(c.arguments) + ", " + c.death.how;
    EXPECT_EQ(ending.signal, c.death.signal) << describe(ending);
    EXPECT_EQ(heldAfter(lines), "") << label << ": " << ::testing::PrintToString(lines);
    const Events events = keyEvents(lines);
    ASSERT_FALSE(events.empty()) << label;
    EXPECT_EQ(events.back().find(" up "), events.back().find(' ')) << label;
    ChildEnding next;
    const auto after = test.observe({"key", "a"}, &next);
    expectPosted(next);
    EXPECT_EQ(keyEvents(after), (Events{"a down -", "a up -"})) << label;
  }
}

// The desktop's server going away (killed, or ended by SIGTERM as the end
// of a session ends it) or stopping mid-run: the run ends in time with
// status 1 and the one line that says which. Each on a session of its own,
// the server signalled once the run is under way (a long scroll is, and a
// paste once caught in its first pause).
void theServerKilledOrStoppedMidRunEndsItInTimeWithStatusOneAndOneLine(DesktopTest& test) {
  struct Case {
    int sig;
    Arguments arguments;
    bool chord;  // a chord, or a long scroll
  };
  const Case cases[] = {
      {SIGKILL, {"paste"}, true},
      {SIGTERM, {"paste"}, true},
      {SIGKILL, {"scroll", "0", "10000"}, false},
      {SIGSTOP, {"scroll", "0", "10000"}, false},
  };
  for (const Case& c : cases) {
    const std::string label = strsignal(c.sig) + (" during " + ::testing::PrintToString(c.arguments));
    std::string why;
    ASSERT_TRUE(test.startAfresh(&why)) << label << ": " << why;
    const Departure& departure = kDepartures.of(test.desktop().kind());
    size_t start = test.observer_.mark();
    auto tool = std::make_unique<RunningChild>();
    if (c.chord) {
      // A chord is under way once caught in its first pause.
      if (!startStoppedInAPause(test, c.arguments, &tool, &start)) {
        ASSERT_FALSE(::testing::Test::HasFailure());
        GTEST_SKIP() << kNeverCaught;
      }
    } else {
      // A long scroll is under way once its steps arrive.
      ASSERT_TRUE(test.startTool(c.arguments, tool.get(), &why)) << why;
      ASSERT_TRUE(test.observer_.waitForLine(start, "axis ", 5000)) << label;
    }
    test.desktop().signal(c.sig);
    // Only a chord was stopped. A SIGCONT to a running tool could find it
    // ending under LeakSanitizer, whose tracer stops the process with a
    // SIGSTOP that the SIGCONT discards: the tracer then waits for good.
    if (c.chord) kill(tool->pid(), SIGCONT);
    const int64_t before = keypress_test::monotonicMs();
    const ChildEnding ending = keypress_test::processFinish(tool.get(), 15000);
    const int64_t took = keypress_test::monotonicMs() - before;
    if (c.sig == SIGSTOP) test.desktop().signal(SIGCONT);
    expectRefused(ending, c.sig == SIGSTOP ? departure.silent : departure.lost);
    EXPECT_LT(took, departure.withinMs) << label;
  }
  // The next test gets a session that never stopped.
  test.desktop().signal(SIGKILL);
}

// The desktop's server stopped while runs keep coming: once its listening
// queue is full (the test fills it as the runs would), a connect() would
// wait until the server accepts again, and post late. Each run ends within
// its bound instead, status 1 and the silent line, and once the server goes
// on nothing of theirs arrives.
void runsAtAStoppedServerWhoseQueueIsFullEndInTimeAndNeverPostLater(DesktopTest& test) {
  std::string why;
  ASSERT_TRUE(test.startAfresh(&why)) << why;
  const size_t start = test.observer_.mark();
  test.desktop().signal(SIGSTOP);
  {
    FullQueue full;
    if (!full.fill(test.desktop().socket(), &why)) {
      test.desktop().signal(SIGKILL);  // the next test gets a session that never stopped
      FAIL() << why;
    }
    for (const Arguments& arguments :
         {Arguments{"key", "a"}, Arguments{"paste"}, Arguments{"scroll", "0", "-3"}}) {
      const int64_t before = keypress_test::monotonicMs();
      const ChildEnding ending =
          keypress_test::runToolToItsEnd(test.desktop().toolStart(arguments));
      const int64_t took = keypress_test::monotonicMs() - before;
      expectRefused(ending, kStoppedAtTheConnect.of(test.desktop().kind()));
      EXPECT_LT(took, 2500) << ::testing::PrintToString(arguments);
    }
  }
  test.desktop().signal(SIGCONT);
  const auto lines = test.linesSince(start);
  EXPECT_EQ(keyEvents(lines), Events{});
  EXPECT_EQ(axisEvents(lines), Events{});
  // The next test gets a session that never stopped.
  test.desktop().signal(SIGKILL);
}

// The events of `events` up to its first release: what was down when the
// run was stopped.
Events downsBeforeTheFirstRelease(const Events& events) {
  Events downs;
  for (const std::string& event : events) {
    if (event.find(" up ") != std::string::npos) break;
    downs.push_back(event);
  }
  return downs;
}

// The keysym of an observer's key event ("c down ctrl": "c").
std::string keysymOf(const std::string& event) { return event.substr(0, event.find(' ')); }

// The server stopped while the run still has a key to send: the run ends in
// time with the silent line, and once woken the server lets go of what the
// run held, each key once.
void aServerThatStopsAnsweringEndsTheRunInTimeAndGetsItsReleases(DesktopTest& test) {
  std::string why;
  ASSERT_TRUE(test.startAfresh(&why)) << why;
  const DesktopKind kind = test.desktop().kind();
  // The tool is held in its chord's pause while the server is stopped.
  size_t start = 0;
  std::unique_ptr<RunningChild> tool;
  if (!startStoppedInAPause(test, {"key", "c", "cmd"}, &tool, &start)) {
    ASSERT_FALSE(::testing::Test::HasFailure());
    GTEST_SKIP() << kNeverCaught;
  }
  test.desktop().signal(SIGSTOP);
  kill(tool->pid(), SIGCONT);
  const int64_t before = keypress_test::monotonicMs();
  const ChildEnding ending = keypress_test::processFinish(tool.get(), 15000);
  const int64_t took = keypress_test::monotonicMs() - before;
  test.desktop().signal(SIGCONT);
  expectRefused(ending, kDepartures.of(kind).silent);
  EXPECT_LT(took, kDepartures.of(kind).withinMs);
  // Woken up, the server finds the tool gone and lets go of its keys: after
  // the chord's first post (every key it presses), releases only, one a
  // key.
  const auto lines = test.linesOnceAKilledRunIsReleased(start);
  EXPECT_EQ(heldAfter(lines), "");
  const Events events = keyEvents(lines);
  const Events downs = downsBeforeTheFirstRelease(commandCOn(kind));
  ASSERT_GE(events.size(), downs.size());
  EXPECT_EQ(Events(events.begin(), events.begin() + static_cast<long>(downs.size())), downs);
  std::multiset<std::string> pressed, released;
  for (const std::string& down : downs) pressed.insert(keysymOf(down));
  for (size_t i = downs.size(); i < events.size(); ++i) {
    EXPECT_NE(events[i].find(" up "), std::string::npos) << events[i];
    released.insert(keysymOf(events[i]));
  }
  EXPECT_EQ(released, pressed) << ::testing::PrintToString(events);
  // The next test gets a session that never stopped.
  test.desktop().signal(SIGKILL);
}

// ---------------------------------------------------------------------------
// Turns: runs that meet on one display post one after another.

const PerDesktop<std::string> kBusyLines = {
    "cannot post events: another run kept the Wayland compositor busy for 2 seconds\n",
    "cannot post events: another run kept KWin busy for 2 seconds\n",
    "cannot post events: another run kept GNOME busy for 2 seconds\n",
    "cannot post events: another run kept the X display busy for 2 seconds\n"};

// `events` cut into whole chords of `chords`, in any order: how many of
// each; empty when they are not such a sequence.
std::vector<int> wholeChordsIn(const Events& events, const std::vector<Events>& chords) {
  std::vector<int> counts(chords.size(), 0);
  for (size_t at = 0; at < events.size();) {
    size_t c = 0;
    while (c < chords.size() &&
           !(at + chords[c].size() <= events.size() &&
             std::equal(chords[c].begin(), chords[c].end(), events.begin() + static_cast<long>(at)))) {
      ++c;
    }
    if (c == chords.size()) return {};
    ++counts[c];
    at += chords[c].size();
  }
  return counts;
}

// Twenty runs at once (fewer where the desktop's machine cannot run as
// many within their bound), a mix of plain keys, chords and pastes: each
// arrives whole, with exactly its own modifiers, and every run exits 0. On
// a machine so loaded that a run waits out its 2 seconds, that run refuses
// as promised (the busy line, nothing posted): the round shows that much,
// and another is taken.
void runsThatMeetTakeTurnsEachArrivingWholeWithItsOwnModifiers(DesktopTest& test) {
  const DesktopKind kind = test.desktop().kind();
  const std::vector<Arguments> commands = {{"key", "a"},
                                           {"key", "c", "cmd"},
                                           {"key", "a", "shift"},
                                           {"paste"},
                                           {"key", "tab", "ctrl,shift"}};
  std::vector<Events> chords = {{"a down -", "a up -"}};
  for (size_t c = 1; c < commands.size(); ++c) chords.push_back(expectedChord(kind, commands[c]));
  // Each way a command's chord may read, and whose it is: where the desktop
  // may hand keys over before their keymap, also as the system's keymap
  // reads it (KWin's column).
  std::vector<Events> readings = chords;
  std::vector<size_t> commandOfReading;
  for (size_t c = 0; c < commands.size(); ++c) commandOfReading.push_back(c);
  if (test.desktop().mayHandKeysBeforeTheirKeymap()) {
    for (size_t c = 1; c < commands.size(); ++c) {
      const Events& system = expectedChord(DesktopKind::kKWin, commands[c]);
      if (system == chords[c]) continue;
      readings.push_back(system);
      commandOfReading.push_back(c);
    }
  }
  const int each = test.desktop().runsAtOnceOfEachCommand();
  const int atOnce = each * static_cast<int>(commands.size());
  constexpr int kRounds = 2, kMostRounds = 5;
  int judged = 0;  // rounds in which every run had its turn
  for (int round = 0; round < kMostRounds && judged < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t start = test.observer_.mark();
    std::vector<std::unique_ptr<RunningChild>> runs;
    std::vector<size_t> commandOf;
    for (int i = 0; i < atOnce; ++i) {
      commandOf.push_back(static_cast<size_t>(i) % commands.size());
      runs.push_back(std::make_unique<RunningChild>());
      std::string why;
      ASSERT_TRUE(test.startTool(commands[commandOf.back()], runs.back().get(), &why)) << why;
    }
    std::vector<int> posted(commands.size(), 0);
    int busy = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const ChildEnding ending = keypress_test::processFinish(runs[i].get(), 30000);
      if (ending.exitCode == 1 && ending.err() == kBusyLines.of(kind)) {
        ++busy;  // it posted nothing: the chords below show it
        continue;
      }
      expectPosted(ending);
      ++posted[commandOf[i]];
    }
    const auto lines = test.linesSince(start);
    const std::vector<int> read = wholeChordsIn(keyEvents(lines), readings);
    std::vector<int> whole(read.empty() ? 0 : commands.size(), 0);
    for (size_t r = 0; r < read.size(); ++r) whole[commandOfReading[r]] += read[r];
    EXPECT_EQ(whole, posted) << ::testing::PrintToString(keyEvents(lines));
    EXPECT_EQ(heldAfter(lines), "");
    EXPECT_LE(busy, each) << "runs that never had their turn";
    if (busy == 0) ++judged;
  }
  if (judged < kRounds) {
    GTEST_SKIP() << "this machine is too slow to judge " << atOnce
                 << " runs at once: in " << kMostRounds << " rounds, only " << judged << " let every run have its turn within 2 s";
  }
}

// A run that cannot have its turn in 2 seconds says so and posts nothing;
// one whose turn comes while it waits posts as ever.
void aRunThatCannotHaveItsTurnSaysSoAfterTwoSecondsAndPostsNothing(DesktopTest& test) {
  const DesktopKind kind = test.desktop().kind();
  {
    const std::unique_ptr<HeldTurn> held = test.desktop().takeTheTurn();
    ASSERT_NE(held, nullptr);
    for (const Arguments& arguments :
         {Arguments{"key", "a"}, Arguments{"paste"}, Arguments{"scroll", "0", "-3"}}) {
      const std::string label = ::testing::PrintToString(arguments);
      const int64_t before = keypress_test::monotonicMs();
      ChildEnding ending;
      const auto lines = test.observe(arguments, &ending);
      const int64_t took = keypress_test::monotonicMs() - before;
      expectRefused(ending, kBusyLines.of(kind));
      EXPECT_EQ(keyEvents(lines), Events{}) << label;
      EXPECT_EQ(axisEvents(lines), Events{}) << label;
      EXPECT_GE(took, 2000) << label;
      EXPECT_LT(took, 4000) << label;
    }
  }
  std::unique_ptr<HeldTurn> held = test.desktop().takeTheTurn();
  ASSERT_NE(held, nullptr);
  const size_t start = test.observer_.mark();
  RunningChild tool;
  std::string why;
  ASSERT_TRUE(test.startTool({"key", "a", "shift"}, &tool, &why)) << why;
  keypress_test::sleepMs(300);
  held.reset();
  const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
  expectPosted(ending);
  const auto lines = test.linesSince(start);
  EXPECT_EQ(keyEvents(lines), expectedChord(kind, {"key", "a", "shift"}));
  EXPECT_EQ(heldAfter(lines), "");
}

// A run killed while it has the turn, in the middle of its chord, holds up
// the next run no longer than its keys take to be let go of: the next run,
// already waiting, has its turn then, and its key comes with no modifier of
// the dead run's.
void aRunKilledWhileItHasTheTurnHoldsUpTheNextNoLonger(DesktopTest& test) {
  size_t start = 0;
  std::unique_ptr<RunningChild> stopped;
  if (!startStoppedInAPause(test, {"paste"}, &stopped, &start)) {
    ASSERT_FALSE(::testing::Test::HasFailure());
    GTEST_SKIP() << kNeverCaught;
  }
  RunningChild& killed = *stopped;
  std::string why;
  // The next run waits for its turn meanwhile.
  RunningChild next;
  ASSERT_TRUE(test.startTool({"key", "a"}, &next, &why)) << why;
  keypress_test::sleepMs(500);
  kill(killed.pid(), SIGKILL);
  const int64_t killedAt = keypress_test::monotonicMs();
  EXPECT_EQ(keypress_test::processFinish(&killed, 10000).signal, SIGKILL);
  const ChildEnding ending = keypress_test::processFinish(&next, 10000);
  const int64_t took = keypress_test::monotonicMs() - killedAt;
  expectPosted(ending);
  EXPECT_LT(took, 1000) << "the next run waited that long once the first was killed";
  const Events events = keyEvents(test.linesOnceAKilledRunIsReleased(start));
  // Whatever the dead run had down is let go of, and then the next run's
  // key comes plain.
  const Events plain = {"a down -", "a up -"};
  ASSERT_GE(events.size(), plain.size()) << ::testing::PrintToString(events);
  EXPECT_EQ(Events(events.end() - 2, events.end()), plain) << ::testing::PrintToString(events);
  EXPECT_EQ(heldAfter(test.linesSince(start)), "");
}

// A caller at the edge of what the system gives a process. Where the
// desktop keeps a killed run's keys down (KWin 5), or its modifiers in
// effect (the wlroots compositors), a run that cannot start its guardian
// must press nothing; mutter and KWin 6 let go of a gone client's keys
// themselves, and need none.
constexpr char kTooManyOpenFiles[] = "cannot post events: too many open files\n";
constexpr char kNoGuardianFiles[] =
    "cannot post events: no guardian could be started (too many open files)\n";
constexpr char kNoGuardianProcesses[] =
    "cannot post events: no guardian could be started (no more processes allowed)\n";

struct StarvedCommand {
  Arguments arguments;
  PerDesktop<bool> needsGuardian;  // KWin's column: a KWin that keeps keys down
};
// X keeps a dead client's keys and buttons down: every key needs the
// guardian there, and a scroll of more than a round trip's clicks.
const StarvedCommand kStarvedCommands[] = {
    {{"paste"}, {true, true, false, true}},
    {{"key", "c", "cmd"}, {true, true, false, true}},
    {{"key", "a"}, {false, true, false, true}},
    {{"scroll", "0", "-3"}, {false, false, false, false}},
    {{"scroll", "0", "-100"}, {false, false, false, true}},
};

// Whether a run of `command` on `desktop` starts a guardian.
bool needsGuardian(const Desktop& desktop, const StarvedCommand& command) {
  return !desktop.releasesAGoneClientsKeysItself() && command.needsGuardian.of(desktop.kind());
}

// The key and axis lines of a whole run of `arguments` (a key, a chord, or a
// scroll down: `scroll 0 -N`) on `kind`.
Events wholeRunOf(DesktopKind kind, const Arguments& arguments) {
  if (arguments[0] == "scroll") {
    return Events(std::stoul(arguments[2].substr(1)), "vertical " + kWheelStep.of(kind).first);
  }
  if (arguments == Arguments{"key", "a"}) return {"a down -", "a up -"};
  return expectedChord(kind, arguments);
}

Events postedIn(const std::vector<std::string>& lines) {
  Events posted = keyEvents(lines);
  const Events axis = axisEvents(lines);
  posted.insert(posted.end(), axis.begin(), axis.end());
  return posted;
}

// Whether the tool gets as far as its own code so starved (the usage line,
// status 2): below that the dynamic loader fails, which is no run.
bool toolStarts(DesktopTest& test, const keypress_test::Starvation& starvation) {
  keypress_test::ToolStart run = test.desktop().toolStart({});
  run.starvation = starvation;
  return keypress_test::runToolToItsEnd(run).exitCode == 2;
}

// Runs `arguments` so starved: status 0 with the whole run, or status 1 with
// one of `lines` and nothing posted. Returns the line.
std::string expectWholeOrNothing(DesktopTest& test, const Arguments& arguments,
                                 const keypress_test::Starvation& starvation,
                                 const std::set<std::string>& lines) {
  const Events whole = wholeRunOf(test.desktop().kind(), arguments);
  ChildEnding ending;
  const auto seen = test.observe(arguments, &ending,
                                 arguments[0] == "scroll" ? "" : "key " + whole.back() + " ",
                                 starvation);
  const std::string label = ::testing::PrintToString(arguments);
  if (ending.exitCode == 0) {
    expectPosted(ending);
    EXPECT_EQ(postedIn(seen), whole) << label;
  } else {
    EXPECT_EQ(ending.exitCode, 1) << label << ": " << describe(ending);
    EXPECT_EQ(lines.count(ending.err()), 1u) << label << ": " << ending.err();
    EXPECT_EQ(postedIn(seen), Events{}) << label;
  }
  EXPECT_EQ(heldAfter(seen), "") << label;
  return ending.err();
}

// A paste so starved, killed with SIGKILL at a random moment of its first
// 60 ms: nothing is left down, and the next run's key comes plain.
void expectAKilledStarvedPasteLeavesNothingDown(DesktopTest& test,
                                                const keypress_test::Starvation& starvation,
                                                std::mt19937* random) {
  const int atUs = std::uniform_int_distribution<int>(0, 60000)(*random);
  SCOPED_TRACE("paste killed " + std::to_string(atUs) + " us in");
  const size_t start = test.observer_.mark();
  RunningChild tool;
  std::string why;
  ASSERT_TRUE(test.startTool({"paste"}, &tool, &why, starvation)) << why;
  keypress_test::sleepMs(atUs / 1000);
  kill(tool.pid(), SIGKILL);
  ASSERT_FALSE(keypress_test::processFinish(&tool, 10000).hung);
  EXPECT_EQ(heldAfter(test.linesOnceAKilledRunIsReleased(start)), "");
  ChildEnding next;
  const auto after = test.observe({"key", "a"}, &next, "key a up ");
  expectPosted(next);
  EXPECT_EQ(keyEvents(after), (Events{"a down -", "a up -"}));
}

// With no new process allowed (`ulimit -u` at its limit), a run that needs
// a guardian there refuses before its first press, naming the cause; the
// others post as ever.
void aRunThatCannotStartTheGuardianItNeedsPressesNothing(DesktopTest& test) {
  std::string why;
  if (!keypress_test::canRefuseNewProcesses(&why)) GTEST_SKIP() << why;
  keypress_test::Starvation noProcess;
  noProcess.processesRefused = true;
  for (const StarvedCommand& command : kStarvedCommands) {
    const std::string label = ::testing::PrintToString(command.arguments);
    const std::string line = expectWholeOrNothing(
        test, command.arguments, noProcess, {kNoGuardianProcesses});
    EXPECT_EQ(line, needsGuardian(test.desktop(), command) ? kNoGuardianProcesses : "") << label;
  }
}

// Under `ulimit -n` from the lowest limit the tool starts under up, and with
// descriptors leaked up to the usual limit of 1024 but the last few: every
// run posts whole or nothing, with the line naming the cause (the socket
// or the turn's file refused first, then the guardian's pipe where the
// desktop needs one), and a paste killed early leaves nothing down.
void aRunShortOfDescriptorsPostsWholeOrNothing(DesktopTest& test) {
  std::mt19937 random(std::random_device{}());
  bool guarded = false;
  for (const StarvedCommand& command : kStarvedCommands) {
    guarded = guarded || needsGuardian(test.desktop(), command);
  }
  struct Starving {
    std::string what;
    keypress_test::Starvation starvation;
  };
  std::vector<Starving> starvings;
  for (rlim_t limit = 3; limit <= 16; ++limit) {
    keypress_test::Starvation starvation;
    starvation.openFiles = limit;
    starvings.push_back({"ulimit -n " + std::to_string(limit), starvation});
  }
  for (int free = 1; free <= 8; ++free) {
    keypress_test::Starvation starvation;
    starvation.openFiles = 1024;
    starvation.openDescriptors = 1024 - free;
    starvings.push_back({std::to_string(free) + " descriptors free of 1024", starvation});
  }
  std::set<std::string> seen;
  std::string figures;
  for (const Starving& starving : starvings) {
    if (!toolStarts(test, starving.starvation)) continue;
    SCOPED_TRACE(starving.what);
    figures += "\n  " + starving.what + ":";
    for (const StarvedCommand& command : kStarvedCommands) {
      const std::string line = expectWholeOrNothing(
          test, command.arguments, starving.starvation, {kTooManyOpenFiles, kNoGuardianFiles});
      seen.insert(line);
      figures += " [" + (line.empty() ? "posted" : line.substr(0, line.size() - 1)) + "]";
    }
    expectAKilledStarvedPasteLeavesNothingDown(test, starving.starvation, &random);
  }
  EXPECT_EQ(seen.count(kTooManyOpenFiles), 1u) << figures;
  EXPECT_EQ(seen.count(kNoGuardianFiles), guarded ? 1u : 0u) << figures;
  EXPECT_EQ(seen.count(""), 1u) << figures;
  printf("[ figures  ] paste, key c cmd, key a, scroll 0 -3, scroll 0 -100:%s\n",
         figures.c_str());
}

// The session's environment for a run, XDG_RUNTIME_DIR set to `runtime`.
std::vector<std::string> environmentWithRuntime(DesktopTest& test, const std::string& runtime) {
  std::vector<std::string> environment;
  for (const std::string& entry : test.desktop().toolEnvironment()) {
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) environment.push_back(entry);
  }
  environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  return environment;
}

// The tool run with `environment`, as the user `runAs` when set, with the
// umask `creationMask` when 0 or more; what reached the observer.
std::vector<std::string> observeRun(DesktopTest& test, const Arguments& arguments,
                                    const std::vector<std::string>& environment,
                                    std::optional<keypress_test::ChildSpec::Identity> runAs,
                                    int creationMask, ChildEnding* ending) {
  keypress_test::ToolStart run = test.desktop().toolStart(arguments);
  run.environment = environment;
  keypress_test::ChildSpec plan = keypress_test::toolSpec(run);
  plan.runAs = runAs;
  plan.creationMask = creationMask;
  const size_t start = test.observer_.mark();
  RunningChild child;
  std::string why;
  if (!keypress_test::processStart(plan, &child, &why)) {
    ADD_FAILURE() << why;
    return {};
  }
  *ending = keypress_test::processFinish(&child, 30000);
  return test.linesSince(start);
}

// The user the suite's compositor runs as when that is not the suite's own
// (sway refuses root: a root suite runs it as nobody), so that runs of two
// users meet on its display.
std::optional<keypress_test::ChildSpec::Identity> otherUserOfTheSession(DesktopTest& test) {
  struct stat status;
  if (stat(test.desktop().runtimeDirectory().c_str(), &status) != 0 ||
      status.st_uid == geteuid()) {
    return std::nullopt;
  }
  return keypress_test::ChildSpec::Identity{status.st_uid, status.st_gid};
}

// Whether runs take their turns in XDG_RUNTIME_DIR: on X the turn is a
// selection, and nothing of a run's is kept in the directory.
const PerDesktop<bool> kTurnsInTheRuntimeDirectory = {true, true, true, false};

// XDG_RUNTIME_DIR as the XDG rules have it, or no turn and no file: a
// relative path (which puts the files wherever the caller is), a directory
// its group or anyone may write to (where another user could hold the turn
// or plant its file). Status 1, the line naming the
// variable, nothing posted and nothing made there (not the turn, not the
// keymap KDE runs keep). On X, which keeps nothing there, the run posts as
// ever and makes nothing there either.
void aRuntimeDirectoryNotAsTheRulesHaveItRefusesTheRunAndKeepsNothingThere(DesktopTest& test) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    mode_t mode;
    bool relative;
    const char* line;
  };
  const Case cases[] = {
      {"relative", 0700, true, "cannot post events: XDG_RUNTIME_DIR is not an absolute path\n"},
      {"writable by its group", 0770, false,
       "cannot post events: XDG_RUNTIME_DIR can be written to by other users\n"},
      {"writable by anyone, sticky", 01777, false,
       "cannot post events: XDG_RUNTIME_DIR can be written to by other users\n"},
  };
  for (const Case& c : cases) {
    char pattern[] = "/tmp/keypress-runtime.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    ASSERT_EQ(chmod(directory.c_str(), c.mode), 0);
    const std::string value =
        c.relative ? fs::relative(directory, fs::current_path()).string() : directory;
    for (const Arguments& arguments : {Arguments{"key", "a"}, Arguments{"paste"}}) {
      const std::string label = std::string(c.what) + " " + ::testing::PrintToString(arguments);
      ChildEnding ending;
      const auto lines = observeRun(test, arguments, environmentWithRuntime(test, value),
                                    std::nullopt, -1, &ending);
      if (kTurnsInTheRuntimeDirectory.of(test.desktop().kind())) {
        EXPECT_EQ(ending.exitCode, 1) << label << ": " << describe(ending);
        EXPECT_EQ(ending.err(), c.line) << label;
        EXPECT_EQ(keyEvents(lines), Events{}) << label;
      } else {
        expectPosted(ending);
        EXPECT_EQ(keyEvents(lines), wholeRunOf(test.desktop().kind(), arguments)) << label;
      }
      EXPECT_TRUE(fs::is_empty(directory)) << label << ": a file was made";
    }
    fs::remove_all(directory);
  }
}

// Another user's XDG_RUNTIME_DIR is no runtime directory of this one's: a
// run of the compositor's user in a directory of the suite's user's is
// refused so, and makes nothing there.
void anotherUsersRuntimeDirectoryRefusesTheRun(DesktopTest& test) {
  namespace fs = std::filesystem;
  const auto other = otherUserOfTheSession(test);
  if (!other) {
    GTEST_SKIP() << "the session's compositor runs as this user: no other user's run reaches it";
  }
  char pattern[] = "/tmp/keypress-runtime.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
  ChildEnding ending;
  const auto lines =
      observeRun(test, {"key", "a"}, environmentWithRuntime(test, directory), other, -1, &ending);
  expectRefused(ending, "cannot post events: XDG_RUNTIME_DIR is a directory of another user's\n");
  EXPECT_EQ(keyEvents(lines), Events{});
  EXPECT_TRUE(fs::is_empty(directory)) << "a file was made";
  fs::remove_all(directory);
}

// A root run in the user's session (`sudo -E`, which keeps a strict umask)
// makes the display's turn file; the user's next run still has its turn
// there and posts.
void aTurnFileMadeByARootRunWithAStrictUmaskLeavesTheUsersRunsTheirTurn(DesktopTest& test) {
  if (geteuid() != 0) GTEST_SKIP() << "a root run takes root";
  const auto user = otherUserOfTheSession(test);
  if (!user) {
    GTEST_SKIP() << "the session's compositor runs as root: no other user's run reaches it";
  }
  const std::string& socket = test.desktop().socket();
  const std::string turnFile = test.desktop().runtimeDirectory() + "/dulvix-keypress-turn-" +
                               socket.substr(socket.rfind('/') + 1);
  unlink(turnFile.c_str());  // made afresh by the root run
  const std::vector<std::string> environment = test.desktop().toolEnvironment();
  ChildEnding ending;
  auto lines = observeRun(test, {"key", "a"}, environment, std::nullopt, 077, &ending);
  expectPosted(ending);
  EXPECT_EQ(keyEvents(lines), (Events{"a down -", "a up -"}));
  struct stat status;
  ASSERT_EQ(stat(turnFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  lines = observeRun(test, {"key", "a", "shift"}, environment, user, -1, &ending);
  expectPosted(ending);
  EXPECT_EQ(keyEvents(lines), expectedChord(test.desktop().kind(), {"key", "a", "shift"}));
}

// The system call `pid` (stopped) was in, by its number; -1 when it was in
// none or it cannot be read.
long stoppedInSystemCall(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(file >> number)) return -1;
  return number;
}

}  // namespace

bool stopInAPauseOfItsChord(RunningChild* tool) {
  for (int tries = 0; tries < 200; ++tries) {
    kill(tool->pid(), SIGSTOP);
    int stopSignal = 0;
    if (!keypress_test::processWaitForStop(tool, 10000, &stopSignal)) return false;
    const long call = stoppedInSystemCall(tool->pid());
    if (call == SYS_nanosleep || call == SYS_clock_nanosleep || call == SYS_restart_syscall) {
      return true;
    }
    // Caught while it posts: a pause is a few milliseconds on.
    kill(tool->pid(), SIGCONT);
    keypress_test::sleepMs(1);
  }
  return false;
}

const std::vector<std::string>& expectedChord(DesktopKind kind,
                                              const std::vector<std::string>& arguments) {
  for (const ChordRow& row : chordRows()) {
    if (row.arguments == arguments) return row.expected.of(kind);
  }
  static const Events none;
  ADD_FAILURE() << "no chord row for " << ::testing::PrintToString(arguments);
  return none;
}

const std::vector<SharedCase>& toolOnDesktopCases() {
  static const std::vector<SharedCase> cases = {
      {"EveryKeyNameArrivesAsItsKeysymWithNoModifier",
       everyKeyNameArrivesAsItsKeysymWithNoModifier, __LINE__},
      {"EachChordCarriesExactlyItsModifiersCommandBeingControl",
       eachChordCarriesExactlyItsModifiersCommandBeingControl, __LINE__},
      {"ScrollLinesAreWheelStepsSignedAsOnXAndCapped",
       scrollLinesAreWheelStepsSignedAsOnXAndCapped, __LINE__},
      {"AWindowThatPausesAQuarterSecondGetsEveryStepOfTheCap",
       aWindowThatPausesAQuarterSecondGetsEveryStepOfTheCap, __LINE__},
      {"AnInterruptedChordIsPostedWholeAndLeavesNothingDown",
       anInterruptedChordIsPostedWholeAndLeavesNothingDown, __LINE__},
      {"AKilledRunLeavesNothingDown", aKilledRunLeavesNothingDown, __LINE__},
      {"TheServerKilledOrStoppedMidRunEndsItInTimeWithStatusOneAndOneLine",
       theServerKilledOrStoppedMidRunEndsItInTimeWithStatusOneAndOneLine, __LINE__},
      {"AServerThatStopsAnsweringEndsTheRunInTimeAndGetsItsReleases",
       aServerThatStopsAnsweringEndsTheRunInTimeAndGetsItsReleases, __LINE__},
      {"RunsAtAStoppedServerWhoseQueueIsFullEndInTimeAndNeverPostLater",
       runsAtAStoppedServerWhoseQueueIsFullEndInTimeAndNeverPostLater, __LINE__},
      {"RunsThatMeetTakeTurnsEachArrivingWholeWithItsOwnModifiers",
       runsThatMeetTakeTurnsEachArrivingWholeWithItsOwnModifiers, __LINE__},
      {"ARunThatCannotHaveItsTurnSaysSoAfterTwoSecondsAndPostsNothing",
       aRunThatCannotHaveItsTurnSaysSoAfterTwoSecondsAndPostsNothing, __LINE__},
      {"ARunKilledWhileItHasTheTurnHoldsUpTheNextNoLonger",
       aRunKilledWhileItHasTheTurnHoldsUpTheNextNoLonger, __LINE__},
      {"ARunThatCannotStartTheGuardianItNeedsPressesNothing",
       aRunThatCannotStartTheGuardianItNeedsPressesNothing, __LINE__},
      {"ARunShortOfDescriptorsPostsWholeOrNothing", aRunShortOfDescriptorsPostsWholeOrNothing,
       __LINE__},
      {"ARuntimeDirectoryNotAsTheRulesHaveItRefusesTheRunAndKeepsNothingThere",
       aRuntimeDirectoryNotAsTheRulesHaveItRefusesTheRunAndKeepsNothingThere, __LINE__},
      {"AnotherUsersRuntimeDirectoryRefusesTheRun", anotherUsersRuntimeDirectoryRefusesTheRun,
       __LINE__},
      {"ATurnFileMadeByARootRunWithAStrictUmaskLeavesTheUsersRunsTheirTurn",
       aTurnFileMadeByARootRunWithAStrictUmaskLeavesTheUsersRunsTheirTurn, __LINE__},
  };
  return cases;
}

}  // namespace desktop_test
