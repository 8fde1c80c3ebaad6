// The installed tool end to end on headless KWin through its fake input,
// granted by the installed desktop entry: what arrives at the focused
// window, with which modifiers, that a run never leaves anything down,
// however it ends, and the refusal of a binary the entry does not name.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "compositor_checks.h"
#include "kwin_fixture.h"
#include "test_vocabulary.h"

namespace kde_test {
namespace {

using Events = std::vector<std::string>;
using wayland_test::expectPosted;
using wayland_test::axisEvents;
using wayland_test::describe;
using wayland_test::heldAfter;
using wayland_test::keyEvents;
using wayland_test::RunningChild;

constexpr char kNoGrant[] =
    "cannot post events: KWin grants its fake input only to a program named by an installed "
    "desktop entry (install the tool's share/applications/dulvix-keypress.desktop)\n";
constexpr char kLost[] =
    "cannot post events: the connection to the Wayland compositor was lost\n";
constexpr char kSilent[] = "cannot post events: the Wayland compositor stopped answering\n";

Events chord(const std::string& keysym, const std::vector<std::string>& modifiers) {
  return wayland_test::chordOfModifierKeys(keysym, modifiers);
}

// What the observer logs until nothing is held any more, or 5 s: a killed
// run's keys are let go of by its guardian, a moment after it died.
std::vector<std::string> linesOnceReleased(Observer& observer, size_t start) {
  std::vector<std::string> lines;
  for (int waited = 0; waited < 5000; waited += 50) {
    EXPECT_TRUE(observer.sync());
    lines = observer.linesSince(start);
    if (heldAfter(lines).empty()) break;
    usleep(50000);
  }
  return lines;
}

using ToolOnKWin = OnKWin;

TEST_F(ToolOnKWin, EveryKeyNameArrivesAsItsKeysymWithNoModifier) {
  wayland_test::expectEveryKeyAlone(
      [this](const std::vector<std::string>& arguments, ChildEnding* ending) {
        return observe(arguments, ending);
      });
}

TEST_F(ToolOnKWin, ModifiersArePressedAsTheirKeysAroundTheKeyCommandBeingControl) {
  struct Case {
    std::vector<std::string> arguments;
    Events expected;
  };
  const Case cases[] = {
      {{"key", "c", "cmd"}, chord("c", {"ctrl"})},
      {{"key", "c", "ctrl"}, chord("c", {"ctrl"})},
      {{"key", "1", "shift"}, chord("exclam", {"shift"})},
      {{"key", "arrow-left", "alt"}, chord("Left", {"alt"})},
      // KWin's keymap is the system's: Shift and Tab type ISO_Left_Tab.
      {{"key", "tab", "ctrl,shift"}, chord("ISO_Left_Tab", {"ctrl", "shift"})},
      {{"key", "v", "cmd,ctrl,alt,shift"}, chord("V", {"ctrl", "alt", "shift"})},
      {{"key", "a", "cmd,,bogus"}, chord("a", {"ctrl"})},
      // The paste is Control-V: the Command key is the Control key.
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

// KWin passes an axis value on with no discrete step, and 15 is one notch:
// a line is one wheel notch, signed as on X and capped.
TEST_F(ToolOnKWin, ScrollLinesAreWheelNotchesSignedAsOnXAndCapped) {
  wayland_test::expectScrollsSignedAndCapped(
      [this](const std::vector<std::string>& arguments, ChildEnding* ending) {
        return observe(arguments, ending);
      },
      "15 0", "-15 0");
}

// A binary that no installed desktop entry names (the build tree's) finds
// KWin without its fake input, and says what to install.
TEST_F(ToolOnKWin, ABinaryWithoutTheGrantIsRefusedNamingTheDesktopEntry) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, std::vector<std::string>{"scroll", "0", "1"}}) {
    const size_t start = observer_.mark();
    const ChildEnding ending = wayland_test::runTool(arguments, socket());
    ASSERT_TRUE(observer_.sync());
    EXPECT_EQ(ending.exitCode, 1) << describe(ending);
    EXPECT_EQ(ending.err(), kNoGrant);
    EXPECT_EQ(ending.out(), "");
    EXPECT_EQ(keyEvents(observer_.linesSince(start)), Events{});
  }
}

TEST_F(ToolOnKWin, AnInterruptedChordIsPostedWholeAndLeavesNothingDown) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    const size_t start = observer_.mark();
    RunningChild child;
    std::string why;
    ASSERT_TRUE(wayland_test::startToolAt(tool(), {"paste"}, socket(), &child, &why)) << why;
    ASSERT_TRUE(observer_.waitForLine(start, " down ", 5000));
    kill(child.pid(), sig);
    const ChildEnding ending = keypress_test::processFinish(&child, 10000);
    ASSERT_TRUE(observer_.sync());
    const auto lines = observer_.linesSince(start);
    EXPECT_TRUE(keypress_test::endedAsSignalled(sig, false, ending.signal, ending.exitCode))
        << describe(ending);
    EXPECT_EQ(ending.err(), "");
    EXPECT_EQ(keyEvents(lines), chord("v", {"ctrl"})) << "signal " << sig;
    EXPECT_EQ(heldAfter(lines), "") << "signal " << sig;
  }
}

// SIGKILL cannot be held off, and KWin keeps a dead fake input client's
// keys down: the run's guardian lets go of them.
TEST_F(ToolOnKWin, AKilledRunLeavesNothingDown) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"key", "return", "ctrl,alt,shift"},
        std::vector<std::string>{"paste"}}) {
    const size_t start = observer_.mark();
    RunningChild child;
    std::string why;
    ASSERT_TRUE(wayland_test::startToolAt(tool(), arguments, socket(), &child, &why)) << why;
    ASSERT_TRUE(observer_.waitForLine(start, " down ", 5000));
    kill(child.pid(), SIGKILL);
    const ChildEnding ending = keypress_test::processFinish(&child, 10000);
    const auto lines = linesOnceReleased(observer_, start);
    const std::string label = ::testing::PrintToString(arguments);
    EXPECT_EQ(ending.signal, SIGKILL) << describe(ending);
    EXPECT_EQ(heldAfter(lines), "") << label;
    // And the next run's key comes with no modifier of the dead one's.
    ChildEnding next;
    const auto after = observe({"key", "a"}, &next);
    expectPosted(next);
    EXPECT_EQ(keyEvents(after), (Events{"a down -", "a up -"})) << label;
  }
}

// KWin going away or stopping mid-run: the run ends with status 1 and one
// line, in time. Last of the suite: the session is started anew after.
TEST_F(ToolOnKWin, KWinStoppedOrKilledMidRunEndsItWithStatusOneAndOneLine) {
  struct Case {
    int sig;
    const char* line;
  };
  for (const Case& c : {Case{SIGSTOP, kSilent}, Case{SIGKILL, kLost}}) {
    const size_t start = observer_.mark();
    RunningChild child;
    std::string why;
    // Long enough to be mid-run when KWin goes.
    ASSERT_TRUE(wayland_test::startToolAt(tool(), {"scroll", "0", "10000"}, socket(), &child,
                                          &why))
        << why;
    ASSERT_TRUE(observer_.waitForLine(start, "axis ", 5000));
    session().signal(c.sig);
    const int64_t before = keypress_test::monotonicMs();
    const ChildEnding ending = keypress_test::processFinish(&child, 15000);
    const int64_t took = keypress_test::monotonicMs() - before;
    if (c.sig == SIGSTOP) session().signal(SIGCONT);
    EXPECT_EQ(ending.exitCode, 1) << describe(ending);
    EXPECT_EQ(ending.err(), c.line);
    EXPECT_EQ(ending.out(), "");
    EXPECT_LT(took, 6000);
  }
}

// Names mean what they name under the user's layout: in dvorak, v and s
// sit where the US period and semicolon are.
using ToolOnKWinInDvorak = OnKWinDvorak;

struct LayoutCase {
  std::vector<std::string> arguments;
  std::vector<std::string> expected;  // whole lines: keysym, state, modifiers, code
};

using Observe = std::function<std::vector<std::string>(const std::vector<std::string>&,
                                                       ChildEnding*)>;

// The key lines each run brought the observer.
void expectKeyLines(const Observe& observe, const LayoutCase (&cases)[3]) {
  for (const LayoutCase& c : cases) {
    ChildEnding ending;
    const auto lines = observe(c.arguments, &ending);
    expectPosted(ending);
    std::vector<std::string> keys;
    for (const std::string& line : lines) {
      if (line.rfind("key ", 0) == 0) keys.push_back(line);
    }
    EXPECT_EQ(keys, c.expected) << ::testing::PrintToString(c.arguments);
  }
}

TEST_F(ToolOnKWinInDvorak, KeysAreTheKeysThatTypeTheirNamesInTheLayout) {
  const LayoutCase cases[] = {
      {{"paste"}, {"key Control_L down - 29", "key v down ctrl 52", "key v up ctrl 52",
                   "key Control_L up ctrl 29"}},
      {{"key", "s"}, {"key s down - 39", "key s up - 39"}},
      {{"key", "return"}, {"key Return down - 28", "key Return up - 28"}},
  };
  expectKeyLines([this](const auto& arguments, ChildEnding* ending) {
    return observe(arguments, ending);
  }, cases);
}

// A layout that types no such symbol (Russian has no latin letters) gets
// the key in its US place, as on X: paste is still Control and the key
// where V is.
using ToolOnKWinInRussian = OnKWinRussian;

TEST_F(ToolOnKWinInRussian, AKeyTheLayoutDoesNotTypeIsTheKeyInItsPlace) {
  const LayoutCase cases[] = {
      {{"paste"}, {"key Control_L down - 29", "key Cyrillic_em down ctrl 47",
                   "key Cyrillic_em up ctrl 47", "key Control_L up ctrl 29"}},
      {{"key", "a"}, {"key Cyrillic_ef down - 30", "key Cyrillic_ef up - 30"}},
      {{"key", "return"}, {"key Return down - 28", "key Return up - 28"}},
  };
  expectKeyLines([this](const auto& arguments, ChildEnding* ending) {
    return observe(arguments, ending);
  }, cases);
}

}  // namespace
}  // namespace kde_test
