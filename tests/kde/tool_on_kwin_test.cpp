// The installed tool end to end on headless KWin through its fake input,
// granted by the installed desktop entry: the cases every desktop shares
// (tests/desktop/tool_on_desktop), and what is KWin's own: the refusal of a
// binary the entry does not name, names under other layouts, and a scroll
// on a seat that has no pointer before the run's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "desktop_fixture.h"
#include "kwin_session.h"
#include "tool_on_desktop.h"

namespace kde_test {
namespace {

using Events = std::vector<std::string>;
using desktop_test::expectPosted;
using desktop_test::keyEvents;

constexpr char kNoGrant[] =
    "cannot post events: KWin grants its fake input only to a program named by an installed "
    "desktop entry (install the tool's share/applications/dulvix-keypress.desktop)\n";

inline constexpr char kDefaultLayout[] = "";
using ToolOnKWin = desktop_test::OnDesktop<KWinSession, makeKWin<kDefaultLayout>>;

[[maybe_unused]] const bool kRegistered =
    desktop_test::registerToolOnDesktop<ToolOnKWin>("ToolOnKWin");

// A binary that no installed desktop entry names (the build tree's) finds
// KWin without its fake input, and says what to install.
TEST_F(ToolOnKWin, ABinaryWithoutTheGrantIsRefusedNamingTheDesktopEntry) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, std::vector<std::string>{"scroll", "0", "1"}}) {
    const size_t start = observer_.mark();
    const ChildEnding ending =
        keypress_test::runShippedTool(arguments, desktop().toolEnvironment());
    ASSERT_TRUE(observer_.sync());
    EXPECT_EQ(ending.exitCode, 1) << describe(ending);
    EXPECT_EQ(ending.err(), kNoGrant);
    EXPECT_EQ(ending.out(), "");
    EXPECT_EQ(keyEvents(observer_.linesSince(start)), Events{});
  }
}

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    // "pid (command) state ppid ...": the command may hold spaces.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// The fake input's version as KWin offered it to the observer, 0 when not.
int offeredFakeInputVersion(desktop_test::DesktopTest& test) {
  constexpr char kOffered[] = "fake input offered at version ";
  for (const std::string& line : test.observer_.linesSince(0)) {
    if (line.rfind(kOffered, 0) == 0) return std::atoi(line.c_str() + strlen(kOffered));
  }
  return 0;
}

// KWin 5 offers its fake input at version 4 and keeps a gone client's keys
// down: every key run starts its guardian before its first press. KWin 6
// offers version 5 and lets go of them itself (the shared killed-run cases
// show it): no run starts one. Each run is caught in a pause of its chord,
// its first key down, and its children counted.
TEST_F(ToolOnKWin, ARunStartsAGuardianOnlyWhereKWinKeepsAGoneClientsKeysDown) {
  const int major = kwinMajorVersion();
  if (major == 0) GTEST_SKIP() << "KWin's version is unknown here (dpkg knows no kwin-wayland)";
  const bool guarded = major < 6;
  const int offered = offeredFakeInputVersion(*this);
  if (guarded) {
    EXPECT_EQ(offered, 4) << "KWin " << major;
  } else {
    EXPECT_GE(offered, 5) << "KWin " << major;
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"key", "a"}, std::vector<std::string>{"paste"},
        std::vector<std::string>{"key", "c", "cmd"}}) {
    const std::string label = ::testing::PrintToString(arguments);
    std::unique_ptr<desktop_test::RunningChild> tool;
    bool caught = false;
    for (int round = 0; round < 10 && !caught; ++round) {
      const size_t start = observer_.mark();
      tool = std::make_unique<desktop_test::RunningChild>();
      std::string why;
      ASSERT_TRUE(startTool(arguments, tool.get(), &why)) << why;
      ASSERT_TRUE(waitForFirstKeyDown(start)) << label;
      caught = desktop_test::stopInAPauseOfItsChord(tool.get());
      if (!caught) expectPosted(keypress_test::processFinish(tool.get(), 10000));
    }
    if (!caught) GTEST_SKIP() << "no run of " << label << " was caught in a pause, 10 rounds";
    const size_t children = childrenOf(tool->pid()).size();
    kill(tool->pid(), SIGCONT);
    expectPosted(keypress_test::processFinish(tool.get(), 10000));
    EXPECT_EQ(children, guarded ? 1u : 0u) << label << " on KWin " << major;
  }
}

// Another program holding a modifier down through a fake input device of
// its own: a paste of the tool's, stopped in the pause after its Control
// went down. It runs with a runtime directory of its own, so that it holds
// no turn the run under test would wait for.
class ControlHolder {
 public:
  bool start(desktop_test::DesktopTest& test, std::string* why) {
    std::vector<std::string> environment;
    for (const std::string& entry : test.desktop().toolEnvironment()) {
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) environment.push_back(entry);
    }
    char runtime[] = "/tmp/keypress-holder.XXXXXX";
    if (mkdtemp(runtime) == nullptr) {
      *why = "mkdtemp failed";
      return false;
    }
    runtime_ = runtime;
    environment.push_back("XDG_RUNTIME_DIR=" + runtime_);
    for (int round = 0; round < 10; ++round) {
      const size_t start = test.observer_.mark();
      holder_ = std::make_unique<desktop_test::RunningChild>();
      keypress_test::ToolStart paste = test.desktop().toolStart({"paste"});
      paste.environment = environment;
      if (!keypress_test::startTool(paste, holder_.get(), why) ||
          !test.waitForFirstKeyDown(start)) {
        return false;
      }
      if (desktop_test::stopInAPauseOfItsChord(holder_.get())) return true;
      keypress_test::processFinish(holder_.get(), 10000);
    }
    *why = "the holder was past its pause each time (10 rounds)";
    return false;
  }
  // Lets it go on: it finishes its paste, letting go of Control.
  void letGo() {
    if (holder_ == nullptr) return;
    kill(holder_->pid(), SIGCONT);
    keypress_test::processFinish(holder_.get(), 10000);
    holder_.reset();
  }
  ~ControlHolder() {
    letGo();
    std::error_code ignored;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
  }

 private:
  std::string runtime_;
  std::unique_ptr<desktop_test::RunningChild> holder_;
};

// The index of the first line of `lines` that contains `text`, or the end.
size_t firstLineWith(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return lines.size();
}

// Why a case about held modifiers cannot run on this KWin.
std::string whyThisKWinTellsNoHeldModifiers() {
  return "KWin " + std::to_string(kwinMajorVersion()) +
         " tells no client which modifiers are held (its key state has none)";
}

// KWin 6 tells which modifiers any device holds. A modifier the run does
// not press itself (the hotkey that started it, still held) would make its
// key another shortcut and cannot be lifted: the run waits for it to be let
// go, and refuses, naming it, when it stays down 2 s. One the run presses
// anyway is no reason to wait.
TEST_F(ToolOnKWin, AModifierHeldElsewhereIsWaitedForOrNamed) {
  if (kwinMajorVersion() < 6) GTEST_SKIP() << whyThisKWinTellsNoHeldModifiers();
  std::string why;
  {
    // Let go within the wait: the key comes after the release, plain.
    ControlHolder holder;
    ASSERT_TRUE(holder.start(*this, &why)) << why;
    const size_t start = observer_.mark();
    desktop_test::RunningChild tool;
    ASSERT_TRUE(startTool({"key", "return"}, &tool, &why)) << why;
    keypress_test::sleepMs(300);
    holder.letGo();
    const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
    expectPosted(ending);
    const auto lines = linesSince(start);
    const size_t controlUp = firstLineWith(lines, "key Control_L up");
    const size_t returnDown = firstLineWith(lines, "key Return down");
    EXPECT_LT(controlUp, returnDown) << ::testing::PrintToString(lines);
    ASSERT_LT(returnDown, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[returnDown].find("key Return down - "), 0u) << lines[returnDown];
  }
  {
    // Held past the bound: nothing posted, the line names it.
    ControlHolder holder;
    ASSERT_TRUE(holder.start(*this, &why)) << why;
    ChildEnding ending;
    const auto lines = observe({"key", "return"}, &ending);
    EXPECT_EQ(ending.exitCode, 1) << describe(ending);
    EXPECT_EQ(ending.err(),
              "cannot post events: Control, held on another keyboard, stayed down for 2 "
              "seconds\n");
    EXPECT_EQ(firstLineWith(lines, "Return"), lines.size()) << ::testing::PrintToString(lines);
  }
  {
    // Held, and wanted: posted at once, with Control alone.
    ControlHolder holder;
    ASSERT_TRUE(holder.start(*this, &why)) << why;
    ChildEnding ending;
    const auto lines = observe({"key", "c", "cmd"}, &ending);
    expectPosted(ending);
    EXPECT_EQ(firstLineWith(lines, "key c down ctrl "), firstLineWith(lines, "key c down"))
        << ::testing::PrintToString(lines);
    EXPECT_LT(firstLineWith(lines, "key c down"), lines.size());
  }
}

// A run waiting for a held modifier has not pressed anything yet: a signal
// that ends it (sent by whoever started it, who no longer wants the key)
// ends it at once, posting nothing, though the chord holds those signals
// until it is whole once its first key is down.
TEST_F(ToolOnKWin, AnEndingSignalEndsTheWaitForAHeldModifierAtOncePostingNothing) {
  if (kwinMajorVersion() < 6) GTEST_SKIP() << whyThisKWinTellsNoHeldModifiers();
  std::string why;
  ControlHolder holder;
  ASSERT_TRUE(holder.start(*this, &why)) << why;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const size_t start = observer_.mark();
    desktop_test::RunningChild tool;
    ASSERT_TRUE(startTool({"key", "return"}, &tool, &why)) << why;
    // Well within the 2 s it waits for Control.
    keypress_test::sleepMs(500);
    ChildEnding early;
    ASSERT_FALSE(keypress_test::processWait(&tool, 0, &early)) << describe(early);
    kill(tool.pid(), sig);
    const int64_t sentAt = keypress_test::monotonicMs();
    const ChildEnding ending = keypress_test::processFinish(&tool, 10000);
    const int64_t took = keypress_test::monotonicMs() - sentAt;
    EXPECT_EQ(ending.signal, sig) << describe(ending);
    EXPECT_EQ(ending.err(), "");
    EXPECT_LT(took, 300);
    const auto lines = linesSince(start);
    EXPECT_EQ(firstLineWith(lines, "Return"), lines.size()) << ::testing::PrintToString(lines);
  }
}

// Names mean what they name under the user's layout: in dvorak, v and s
// sit where the US period and semicolon are.
using ToolOnKWinInDvorak = desktop_test::OnDesktop<KWinSession, makeKWin<kDvorakLayout>>;

struct LayoutCase {
  std::vector<std::string> arguments;
  std::vector<std::string> expected;  // whole lines: keysym, state, modifiers, code
};

// The key lines each run brought the observer.
void expectKeyLines(desktop_test::DesktopTest& test, const LayoutCase (&cases)[3]) {
  for (const LayoutCase& c : cases) {
    ChildEnding ending;
    const auto lines = test.observe(c.arguments, &ending);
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
  expectKeyLines(*this, cases);
}

// Key runs keep what they learn of a keymap for the next runs: a layout
// changed between two runs must give the second run the new layout's keys,
// never the ones an earlier run kept. The session starts in us, goes to
// dvorak (s and v move) and back, each layout twice in a row so that the
// second run of each finds what the first kept.
using ToolOnKWinChangingLayout = desktop_test::OnDesktop<KWinSession, makeKWin<kDefaultLayout>>;

TEST_F(ToolOnKWinChangingLayout, TheRunAfterAChangeOfLayoutTypesTheNewLayoutsKeys) {
  const LayoutCase us[] = {
      {{"key", "s"}, {"key s down - 31", "key s up - 31"}},
      {{"paste"}, {"key Control_L down - 29", "key v down ctrl 47", "key v up ctrl 47",
                   "key Control_L up ctrl 29"}},
      {{"key", "s"}, {"key s down - 31", "key s up - 31"}},
  };
  const LayoutCase dvorak[] = {
      {{"key", "s"}, {"key s down - 39", "key s up - 39"}},
      {{"paste"}, {"key Control_L down - 29", "key v down ctrl 52", "key v up ctrl 52",
                   "key Control_L up ctrl 29"}},
      {{"key", "s"}, {"key s down - 39", "key s up - 39"}},
  };
  std::string why;
  SCOPED_TRACE("us");
  expectKeyLines(*this, us);
  ASSERT_TRUE(session().changeLayout("us(dvorak)", &why)) << why;
  SCOPED_TRACE("us, then dvorak");
  expectKeyLines(*this, dvorak);
  ASSERT_TRUE(session().changeLayout("us", &why)) << why;
  SCOPED_TRACE("dvorak, then us again");
  expectKeyLines(*this, us);
}

// A layout that types no such symbol (Russian has no latin letters) gets
// the key in its US place, as on X: paste is still Control and the key
// where V is.
using ToolOnKWinInRussian = desktop_test::OnDesktop<KWinSession, makeKWin<kRussianLayout>>;

TEST_F(ToolOnKWinInRussian, AKeyTheLayoutDoesNotTypeIsTheKeyInItsPlace) {
  const LayoutCase cases[] = {
      {{"paste"}, {"key Control_L down - 29", "key Cyrillic_em down ctrl 47",
                   "key Cyrillic_em up ctrl 47", "key Control_L up ctrl 29"}},
      {{"key", "a"}, {"key Cyrillic_ef down - 30", "key Cyrillic_ef up - 30"}},
      {{"key", "return"}, {"key Return down - 28", "key Return up - 28"}},
  };
  expectKeyLines(*this, cases);
}

// On a seat with no pointer, a scroll's device brings one, which the window
// must take before a step can reach it: every step still arrives, whether
// the window takes the pointer at once or, busy when the seat tells of it,
// half the run's grace late.
using ToolOnKWinWithoutAPointer =
    desktop_test::OnDesktop<KWinSession, makeKWinWithoutAPointer>;

TEST_F(ToolOnKWinWithoutAPointer, AScrollReachesAWindowThatTakesThePointerItBrings) {
  constexpr int kRuns = 5;
  for (const char* takeLate : {"take-late 0", "take-late 75"}) {
    SCOPED_TRACE(takeLate);
    ASSERT_TRUE(observer_.command(takeLate, "taking late"));
    int whole = 0;
    std::string broken;  // what the runs that lost a step brought instead
    for (int run = 0; run < kRuns; ++run) {
      ChildEnding ending;
      const auto lines = observe({"scroll", "0", "-3"}, &ending);
      expectPosted(ending);
      if (desktop_test::axisEvents(lines) == Events(3, "vertical 15 0")) {
        ++whole;
      } else {
        broken += "\nrun " + std::to_string(run) + ":";
        for (const std::string& line : lines) broken += "\n  " + line;
      }
    }
    EXPECT_EQ(whole, kRuns) << broken;
  }
}

}  // namespace
}  // namespace kde_test
