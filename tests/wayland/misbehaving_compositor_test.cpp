// The tool against the suite's own compositor (test_compositor.cpp), where a
// case needs a compositor no real one can be made to be: one that hands a
// keymap no run can read, one that answers every request late, one stopped
// with its listening queue full while a killed run's guardian has work to
// do, one that offers only one of the two virtual devices. Each run ends
// within the run's bound, 2 s of waiting, with status 1 and one line that
// says what was wrong, or posts what it can, and leaves nothing down.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "silent_socket.h"
#include "test_compositor_session.h"
#include "tool_on_desktop.h"

namespace wayland_test {
namespace {

using desktop_test::ChildEnding;
using desktop_test::describe;
using desktop_test::RunningChild;
using Arguments = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr char kSilentLine[] = "cannot post events: the Wayland compositor stopped answering\n";

// The compositor of `globals`, `keymap` and `delayMs`, started; skips where
// it was not built.
#define START_OR_SKIP(compositor)                          \
  do {                                                     \
    const std::string why = (compositor).unavailable();    \
    if (!why.empty()) GTEST_SKIP() << why;                 \
    std::string failure;                                   \
    ASSERT_TRUE((compositor).start(&failure)) << failure;  \
  } while (false)

// Runs the tool with `arguments` on `compositor`, timed.
ChildEnding runOn(const TestCompositor& compositor, const Arguments& arguments, int64_t* tookMs) {
  const int64_t before = keypress_test::monotonicMs();
  ChildEnding ending = keypress_test::runShippedTool(arguments, compositor.toolEnvironment());
  *tookMs = keypress_test::monotonicMs() - before;
  return ending;
}

// The positive case the others are measured against: a KWin-like
// compositor whose keymap is a real one gets the chord, Control and C by
// their evdev codes.
TEST(OwnCompositor, ARunPostsToItWhenItBehaves) {
  TestCompositor compositor("kde", "good", 0);
  START_OR_SKIP(compositor);
  int64_t took = 0;
  desktop_test::expectPosted(runOn(compositor, {"key", "c", "cmd"}, &took));
  ASSERT_TRUE(compositor.waitUntilEveryClientIsGone(5000));
  EXPECT_EQ(postedIn(compositor.lines()),
            (Lines{"fake key 29 down", "fake key 46 down", "fake key 46 up", "fake key 29 up"}));
}

// A keymap is a regular file (a memfd) of a keymap's size: anything else is
// refused, naming what was wrong, without a read that could block or
// without end, and nothing is posted. A compositor that answered is never
// said to have stopped answering.
TEST(OwnCompositor, AKeymapNoRunCanReadIsRefusedInTimeNamingWhatWasWrong) {
  struct Case {
    const char* keymap;
    const char* what;
  };
  const Case cases[] = {
      {"pipe", "a pipe, not a file"},
      {"fifo", "a pipe, not a file"},
      {"zero", "a device, not a file"},  // /dev/zero, 4 GiB announced
      {"huge", "larger than 1 MiB"},     // a sparse file of 1 GiB
      {"short", "shorter than its announced size"},
      {"garbage", "not an XKB keymap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keymap);
    TestCompositor compositor("kde", c.keymap, 0);
    START_OR_SKIP(compositor);
    int64_t took = 0;
    const ChildEnding ending = runOn(compositor, {"key", "c", "cmd"}, &took);
    desktop_test::expectRefused(
        ending, std::string("cannot post events: the Wayland compositor sent an unusable keymap (") +
                    c.what + ")\n");
    EXPECT_LT(took, 2500);
    ASSERT_TRUE(compositor.waitUntilEveryClientIsGone(5000));
    EXPECT_EQ(postedIn(compositor.lines()), Lines{});
  }
}

// A compositor that answers every request late: the run's waits share one
// bound, so however many it waits for, it ends within about 2 s, status 1
// and the silent line, or (where the answers came within the bound) posted
// whole. Either way nothing is left down once its last requests are read.
// At 1.5 s an answer, no run gets past its second wait; at 0.4 s a chord is
// under way when the bound runs out.
TEST(OwnCompositor, ACompositorThatAnswersEveryRequestLateEndsTheRunInTimeWithNothingDown) {
  struct Case {
    const char* globals;
    int delayMs;
    Arguments arguments;
    bool mayPost;
  };
  const Case cases[] = {
      {"kde", 1500, {"key", "a"}, false},
      {"kde", 1500, {"paste"}, false},
      {"kde", 1500, {"scroll", "0", "-3"}, false},
      {"kde", 400, {"paste"}, true},
      {"kde", 400, {"key", "return", "ctrl,alt,shift"}, true},
      {"wlroots", 1500, {"key", "a"}, false},
      {"wlroots", 1500, {"paste"}, false},
      {"wlroots", 1500, {"scroll", "0", "-3"}, false},
      {"wlroots", 400, {"paste"}, true},
      {"wlroots", 400, {"key", "return", "ctrl,alt,shift"}, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.globals) + ", " + std::to_string(c.delayMs) +
                              " ms late: " + ::testing::PrintToString(c.arguments);
    SCOPED_TRACE(label);
    TestCompositor compositor(c.globals, "good", c.delayMs);
    START_OR_SKIP(compositor);
    int64_t took = 0;
    const ChildEnding ending = runOn(compositor, c.arguments, &took);
    if (c.mayPost && ending.exitCode == 0) {
      desktop_test::expectPosted(ending);
    } else {
      desktop_test::expectRefused(ending, kSilentLine);
    }
    EXPECT_LT(took, 2500);
    // The run's last requests, and a guardian's, are read in the end.
    EXPECT_TRUE(compositor.waitUntilEveryClientIsGone(15000));
    const Lines lines = compositor.lines();
    EXPECT_EQ(heldAtTheEnd(lines), "") << ::testing::PrintToString(lines);
  }
}

// A compositor that offers one virtual device serves the commands that use
// it: the keys of a key run and a paste, or a scroll's wheel steps. The
// command that needs the other device is refused before it posts anything,
// status 1, with the line that names that device.
TEST(OwnCompositor, ACompositorWithOneVirtualDeviceRefusesOnlyTheCommandThatNeedsTheOther) {
  constexpr char kNoKeyboard[] =
      "cannot post events: this Wayland compositor offers no virtual keyboard\n";
  constexpr char kNoPointer[] =
      "cannot post events: this Wayland compositor offers no virtual pointer\n";
  const Lines keyA = {"virtual key 1 30 down", "virtual key 1 30 up"};
  const Lines paste = {"virtual key 1 29 down", "virtual key 1 47 down", "virtual key 1 47 up",
                       "virtual key 1 29 up"};
  const Lines scrollDown = {"axis 0 15", "axis 0 15", "axis 0 15"};
  struct Case {
    const char* globals;
    Arguments arguments;
    const char* refusal;  // null: it posts `posted`
    Lines posted;
  };
  const Case cases[] = {
      {"wlroots-keyboard", {"key", "a"}, nullptr, keyA},
      {"wlroots-keyboard", {"paste"}, nullptr, paste},
      {"wlroots-keyboard", {"scroll", "0", "-3"}, kNoPointer, {}},
      {"wlroots-pointer", {"scroll", "0", "-3"}, nullptr, scrollDown},
      {"wlroots-pointer", {"key", "a"}, kNoKeyboard, {}},
      {"wlroots-pointer", {"paste"}, kNoKeyboard, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.globals) + ": " + ::testing::PrintToString(c.arguments));
    TestCompositor compositor(c.globals, "good", 0);
    START_OR_SKIP(compositor);
    int64_t took = 0;
    const ChildEnding ending = runOn(compositor, c.arguments, &took);
    if (c.refusal == nullptr) {
      desktop_test::expectPosted(ending);
    } else {
      desktop_test::expectRefused(ending, c.refusal);
    }
    ASSERT_TRUE(compositor.waitUntilEveryClientIsGone(5000));
    const Lines lines = compositor.lines();
    EXPECT_EQ(postedIn(lines), c.posted) << ::testing::PrintToString(lines);
    EXPECT_EQ(heldAtTheEnd(lines), "");
  }
}

// A wlroots run gives its virtual keyboard the keymap the seat hands and
// presses the keys that type each name there: in the first layout, the
// layout it states, where the seat does not say which is active (sway tells
// only the focused window); in the active one, stated with the first
// modifiers, where the seat says it (this compositor tells every keyboard).
TEST(OwnCompositor, AWlrootsRunPressesTheSeatKeymapsKeysInTheLayoutItStates) {
  struct Case {
    const char* keymap;
    Arguments arguments;
    Lines told;  // the keymap and the modifiers, as the compositor heard them
    Lines posted;
  };
  const Lines deFirst = {"virtual keymap 1 layouts 2"};
  const Lines usTold = {"virtual keymap 1 layouts 2", "virtual modifiers 1 0 1"};
  const Case cases[] = {
      {"de-us", {"key", "z"}, deFirst, {"virtual key 1 21 down", "virtual key 1 21 up"}},
      {"de-us", {"key", "y"}, deFirst, {"virtual key 1 44 down", "virtual key 1 44 up"}},
      {"de-us-told-us", {"key", "z"}, usTold, {"virtual key 1 44 down", "virtual key 1 44 up"}},
      {"de-us-told-us", {"key", "y"}, usTold, {"virtual key 1 21 down", "virtual key 1 21 up"}},
      {"de-us-told-us",
       {"paste"},
       {"virtual keymap 1 layouts 2", "virtual modifiers 1 0 1", "virtual modifiers 1 4 1",
        "virtual modifiers 1 0 1"},
       {"virtual key 1 29 down", "virtual key 1 47 down", "virtual key 1 47 up",
        "virtual key 1 29 up"}},
      // The tool's own keymap where the seat's is of no use.
      {"garbage", {"key", "z"}, {"virtual keymap 1 layouts 1"},
       {"virtual key 1 44 down", "virtual key 1 44 up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keymap) + ": " + ::testing::PrintToString(c.arguments));
    TestCompositor compositor("wlroots", c.keymap, 0);
    START_OR_SKIP(compositor);
    int64_t took = 0;
    desktop_test::expectPosted(runOn(compositor, c.arguments, &took));
    ASSERT_TRUE(compositor.waitUntilEveryClientIsGone(5000));
    const Lines lines = compositor.lines();
    Lines told;
    for (const std::string& line : lines) {
      if (line.rfind("virtual keymap ", 0) == 0 || line.rfind("virtual modifiers ", 0) == 0) {
        told.push_back(line);
      }
    }
    EXPECT_EQ(told, c.told) << ::testing::PrintToString(lines);
    EXPECT_EQ(postedIn(lines), c.posted) << ::testing::PrintToString(lines);
    EXPECT_EQ(heldAtTheEnd(lines), "");
  }
}

// WAYLAND_SOCKET, a connection made for the run by whoever started it, is
// the one the run takes, whatever WAYLAND_DISPLAY says.
TEST(OwnCompositor, AConnectionHandedOverInWaylandSocketIsTheOneARunTakes) {
  TestCompositor compositor("kde", "good", 0);
  START_OR_SKIP(compositor);
  const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = compositor.socket();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << strerror(errno);
  std::vector<std::string> environment = compositor.toolEnvironment();
  environment.front() = "WAYLAND_DISPLAY=keypress-no-such-socket";
  environment.push_back("WAYLAND_SOCKET=3");
  desktop_test::ChildSpec plan =
      desktop_test::specOf({KEYPRESS_TOOL_PATH, "key", "c", "cmd"}, environment);
  plan.plugs = {keypress_test::Stream::kDevNull, keypress_test::Stream::kPipe,
                keypress_test::Stream::kPipe, keypress_test::Plug::file(connection)};
  RunningChild tool;
  std::string why;
  ASSERT_TRUE(keypress_test::processStart(plan, &tool, &why)) << why;
  close(connection);
  desktop_test::expectPosted(keypress_test::processFinish(&tool, 10000));
  ASSERT_TRUE(compositor.waitUntilEveryClientIsGone(5000));
  EXPECT_EQ(postedIn(compositor.lines()),
            (Lines{"fake key 29 down", "fake key 46 down", "fake key 46 up", "fake key 29 up"}));
}

// A run killed with Control down leaves KWin's keys to its guardian, which
// connects to KWin on its own and holds the display's turn until it is done.
// When KWin is stopped with its listening queue full, that connect ends
// within the guardian's bound (longer than a run's: the keys stay down
// until it is done), and the guardian with it: the turn is not held for
// good.
TEST(OwnCompositor, AGuardianThatCannotConnectGivesUpItsTurnInTime) {
  TestCompositor compositor("kde", "good", 0);
  START_OR_SKIP(compositor);
  std::string why;
  std::unique_ptr<RunningChild> tool;
  for (int round = 0; round < 10 && tool == nullptr; ++round) {
    const size_t start = compositor.lines().size();
    auto started = std::make_unique<RunningChild>();
    ASSERT_TRUE(keypress_test::startTool(
        keypress_test::shippedTool({"paste"}, compositor.toolEnvironment()), started.get(), &why))
        << why;
    ASSERT_TRUE(compositor.waitForLine("fake key 29 down", 5000, start));
    if (desktop_test::stopInAPauseOfItsChord(started.get())) {
      tool = std::move(started);
    } else {
      desktop_test::expectPosted(keypress_test::processFinish(started.get(), 10000));
      ASSERT_TRUE(compositor.waitUntilEveryClientIsGone(5000));
    }
  }
  if (tool == nullptr) GTEST_SKIP() << "the run ended its chord before it could be stopped, 10 times";
  compositor.signal(SIGSTOP);
  desktop_test::FullQueue full;
  ASSERT_TRUE(full.fill(compositor.socket(), &why)) << why;
  kill(tool->pid(), SIGKILL);
  EXPECT_EQ(keypress_test::processFinish(tool.get(), 10000).signal, SIGKILL);
  const int64_t killedAt = keypress_test::monotonicMs();
  // The guardian's bound is 10 s of waiting; a busy machine adds some.
  while (!compositor.turnIsFree() && keypress_test::monotonicMs() - killedAt < 20000) {
    keypress_test::sleepMs(10);
  }
  const int64_t took = keypress_test::monotonicMs() - killedAt;
  full.empty();
  compositor.signal(SIGCONT);
  EXPECT_LT(took, 12000) << "the guardian held the turn that long";
}

}  // namespace
}  // namespace wayland_test
