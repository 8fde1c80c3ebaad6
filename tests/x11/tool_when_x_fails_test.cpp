// The shipped tool against X servers that fail it: one that never finishes
// the set-up, one that stops answering, one that hangs up mid-chord, one that
// refuses the connection, and a real server grabbed by another client while
// the chord's modifier is down (a real server killed mid-chord is in
// tool_on_x_test.cpp, with the other runs whose server dies); and a real
// server with X client libraries the tool cannot load. Each run
// must end in bounded time with status 1 and one line saying what happened,
// never 0, and leave nothing down that the server still knows of.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "fake_x_server.h"
#include "x_connection.h"
#include "x_fixture.h"
#include "x_keymaps.h"

namespace x11_test {
namespace {

using Args = std::vector<std::string>;

const std::string kStoppedAnswering = "cannot post events: the X display stopped answering\n";
const std::string kClosed = "cannot post events: the X display closed the connection\n";
const std::string kUnreachable =
    "cannot post events: the X display named by DISPLAY cannot be reached\n";
const std::string kBusy =
    "cannot post events: another run kept the X display busy for 2 seconds\n";
// The deadline is about two seconds; a run that takes longer than this has
// hung, whatever its speed.
constexpr int kHangMs = 6000;
// The deadline itself, as the tool promises it.
constexpr int kDeadlineMs = 2000;
using keypress_test::Stream;

struct TimedEnding {
  ChildEnding ending;
  int64_t tookMs = 0;
};

TimedEnding runTimed(const keypress_test::ToolStart& tool) {
  TimedEnding result;
  keypress_test::RunningChild child;
  std::string why;
  const int64_t start = nowMs();
  if (!keypress_test::startTool(tool, &child, &why)) {
    ADD_FAILURE() << why;
    return result;
  }
  result.ending = keypress_test::processFinish(&child, kHangMs * 3);
  result.tookMs = nowMs() - start;
  return result;
}

void expectFailedWith(const TimedEnding& run, const std::string& line) {
  EXPECT_FALSE(run.ending.hung) << "still running after " << kHangMs * 3 << " ms";
  EXPECT_LT(run.tookMs, kHangMs);
  EXPECT_EQ(run.ending.signal, 0) << describe(run.ending);
  EXPECT_EQ(run.ending.exitCode, 1) << describe(run.ending);
  EXPECT_EQ(run.ending.err(), line);
  EXPECT_EQ(run.ending.out(), "");
}

// Every key or button the stream pressed is released later in it (by the
// run or by what it left behind), so that whenever the server gets round to
// the stream, nothing stays down.
std::string pressedButNotReleased(const std::string& fakeInput) {
  std::vector<std::string> down;
  size_t at = 0;
  while (at < fakeInput.size()) {
    size_t end = fakeInput.find(' ', at);
    if (end == std::string::npos) end = fakeInput.size();
    const std::string item = fakeInput.substr(at, end - at);
    const std::string what = item.substr(0, 1) + item.substr(2);
    if (item[1] == 'v') {
      down.push_back(what);
    } else {
      for (size_t i = 0; i < down.size(); ++i) {
        if (down[i] == what) down.erase(down.begin() + static_cast<std::ptrdiff_t>(i--));
      }
    }
    at = end + 1;
  }
  std::string text;
  for (const std::string& item : down) text += " " + item;
  return text;
}

// The arguments as a trace shows them: each after a space.
std::string spaced(const Args& args) {
  std::string text;
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

TEST(ToolAgainstAFakeServer, EndsWithinTheDeadlineAndSaysWhy) {
  struct Case {
    const char* what;
    FakeXServer::Behaviour behaviour;
    Args args;
    const std::string& line;
  };
  constexpr int kOpen = FakeXServer::kRepliesToOpen;
  const FakeXServer::Behaviour neverSetUp = {false, "", 0, false};
  const FakeXServer::Behaviour silentAfterSetUp = {true, "", 0, false};
  // The first key event is planned from the keys asked with the turn, each
  // later one asks again (this server has no XInput to tell); each post
  // ends with a round trip.
  const FakeXServer::Behaviour silentAfterOnePost = {true, "", kOpen + 1, false};
  const FakeXServer::Behaviour closesAfterOnePost = {true, "", kOpen + 1, true};
  const FakeXServer::Behaviour silentAfterOneBatch = {true, "", kOpen, false};
  // The turn's wait and the deadline do not add up to a hang: silence while
  // waiting for the turn is silence, not another run.
  const FakeXServer::Behaviour silentWhileTurnHeld = {true, "", kOpen + 20, false, true};
  const FakeXServer::Behaviour turnNeverFree = {true, "", 1 << 30, false, true};
  const FakeXServer::Behaviour refusesAuthorisation = {
      true, "Authorization required, but no authorization protocol specified\n", 0, false};
  const Case cases[] = {
      {"never answers the set-up", neverSetUp, {"paste"}, kStoppedAnswering},
      {"never answers the set-up", neverSetUp, {"scroll", "0", "-3"}, kStoppedAnswering},
      {"answers the set-up, then nothing", silentAfterSetUp, {"key", "c", "cmd"}, kStoppedAnswering},
      {"silent after the first post", silentAfterOnePost, {"paste"}, kStoppedAnswering},
      {"silent after the first post", silentAfterOnePost, {"key", "c", "cmd"}, kStoppedAnswering},
      {"silent after the first clicks", silentAfterOneBatch, {"scroll", "0", "-10000"}, kStoppedAnswering},
      {"closes after the first post", closesAfterOnePost, {"paste"}, kClosed},
      {"closes after the first post", closesAfterOnePost, {"key", "tab", "ctrl,shift"}, kClosed},
      {"closes after the first clicks", {true, "", kOpen, true}, {"scroll", "-10000", "0"}, kClosed},
      {"silent while another run holds the turn", silentWhileTurnHeld, {"paste"}, kStoppedAnswering},
      {"another run never gives the turn back", turnNeverFree, {"key", "c", "cmd"}, kBusy},
      // The library would print the server's reason; only the tool speaks.
      {"refuses the authorisation", refusesAuthorisation, {"paste"}, kUnreachable},
  };
  int64_t longestMs = 0;
  std::string longest;
  for (const Case& c : cases) {
    const std::string args = spaced(c.args);
    SCOPED_TRACE(std::string(c.what) + ":" + args);
    FakeXServer server;
    std::string why;
    ASSERT_TRUE(server.start(c.behaviour, &why)) << why;
    const TimedEnding run = runTimed(toolOn(server.display(), c.args));
    expectFailedWith(run, c.line);
    if (run.tookMs > longestMs) {
      longestMs = run.tookMs;
      longest = std::string(c.what) + ":" + args;
    }
    if (!c.behaviour.thenClose) {
      // What reached the server: every press is followed by its release.
      sleepMs(50);
      const std::string stream = server.fakeInput();
      EXPECT_EQ(pressedButNotReleased(stream), "") << stream.substr(0, 200);
    }
    server.stop();
  }
  printf("[ figures  ] failing servers: %zu runs, the longest %lld ms (%s)\n",
         sizeof cases / sizeof cases[0], static_cast<long long>(longestMs), longest.c_str());
}

// A server that acts on every request at once but answers each 1.5 s late:
// each wait would be within its bound, yet the run as a whole must end
// within the one bound on all its waits, and a slow answer must never keep
// a key down past its pause (long enough for a window to repeat it).
TEST(ToolAgainstAFakeServer, ASlowServerEndsTheRunWithinTheBoundAndHoldsNoKeyPastItsPause) {
  constexpr int kOpen = FakeXServer::kRepliesToOpen;
  struct Case {
    const char* what;
    int repliesOnTime;
    Args args;
    // Whether the run's waits add up to more than the bound: a key or a
    // scroll waits for one late answer in all (its press is not waited for
    // past its pause), and ends well; the paste waits for two.
    bool overTheBound;
  };
  const Case cases[] = {
      {"slow from the first reply", 0, {"paste"}, true},
      {"slow from the first reply", 0, {"scroll", "0", "-3"}, true},
      {"slow once the run is open", kOpen, {"paste"}, true},
      {"slow once the run is open", kOpen, {"key", "c", "cmd"}, false},
      {"slow once the run is open", kOpen, {"key", "tab", "ctrl,shift"}, false},
      {"slow once the run is open", kOpen, {"scroll", "0", "-3"}, false},
  };
  // The bound, and what a busy machine may add to a run's start and end.
  constexpr int64_t kBoundAndSlackMs = kDeadlineMs + 500;
  // A pause, the press's own short wait, and a busy machine's slack.
  constexpr int64_t kLongestHoldMs = 150;
  for (const Case& c : cases) {
    const std::string args = spaced(c.args);
    SCOPED_TRACE(std::string(c.what) + ":" + args);
    FakeXServer server;
    std::string why;
    FakeXServer::Behaviour slow;
    slow.repliesAnswered = 1 << 30;
    slow.repliesOnTime = c.repliesOnTime;
    slow.replyDelayMs = 1500;
    ASSERT_TRUE(server.start(slow, &why)) << why;
    const TimedEnding run = runTimed(toolOn(server.display(), c.args));
    if (c.overTheBound) {
      expectFailedWith(run, kStoppedAnswering);
    } else {
      EXPECT_EQ(run.ending.exitCode, 0) << describe(run.ending);
      EXPECT_EQ(run.ending.err(), "");
    }
    EXPECT_LT(run.tookMs, kBoundAndSlackMs);
    sleepMs(50);
    const std::string stream = server.fakeInput();
    EXPECT_EQ(pressedButNotReleased(stream), "") << stream;
    EXPECT_LT(server.longestKeyHoldMs(), kLongestHoldMs) << stream;
    server.stop();
  }
}

// A caller may hand the run SIGALRM blocked or ignored: the connect's
// deadline is a timer of its own and fires all the same.
void blockAndIgnoreAlarms() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGALRM, &ignore, nullptr);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
}

TEST(ToolAgainstAFakeServer, TheConnectDeadlineFiresWhateverTheCallerDidToSIGALRM) {
  FakeXServer server;
  std::string why;
  ASSERT_TRUE(server.start({false, "", 0, false}, &why)) << why;
  keypress_test::ToolStart alarmsOff = toolOn(server.display(), {"key", "a"});
  alarmsOff.inChild = blockAndIgnoreAlarms;
  expectFailedWith(runTimed(alarmsOff), kStoppedAnswering);
}

void ignoreAlarms() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGALRM, &ignore, nullptr);
}

void blockAlarms() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
}

// The connect's deadline is SIGALRM too, but one that anybody sends is not
// it: it gets what the caller's disposition of SIGALRM gives it, as every
// other ending signal does before the chord begins. It is sent while the
// tool waits for a set-up that never comes.
TEST(ToolAgainstAFakeServer, ASIGALRMSentDuringTheConnectIsNotItsDeadline) {
  struct Case {
    const char* what;
    void (*inChild)();
    bool endsBySignal;  // else at the deadline, with its line
  };
  const Case cases[] = {
      {"SIGALRM at its default: the run ends by it at once", nullptr, true},
      {"SIGALRM ignored: nothing happens", ignoreAlarms, false},
      {"SIGALRM blocked: it stays pending", blockAlarms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeXServer server;
    std::string why;
    ASSERT_TRUE(server.start({false, "", 0, false}, &why)) << why;
    keypress_test::ToolStart paste = toolOn(server.display(), {"paste"});
    paste.inChild = c.inChild;
    keypress_test::RunningChild child;
    const int64_t start = nowMs();
    ASSERT_TRUE(keypress_test::startTool(paste, &child, &why)) << why;
    // Once its set-up is read, the tool waits in the connect for an answer.
    const bool waiting = server.waitForSetUpRead(kHangMs);
    EXPECT_TRUE(waiting) << "the tool never sent its connection set-up";
    if (waiting) kill(child.pid(), SIGALRM);
    const int64_t sentAtMs = nowMs() - start;
    TimedEnding run;
    run.ending = keypress_test::processFinish(&child, kHangMs * 3);
    run.tookMs = nowMs() - start;
    if (c.endsBySignal) {
      EXPECT_FALSE(run.ending.hung);
      EXPECT_EQ(run.ending.signal, SIGALRM) << describe(run.ending);
      EXPECT_EQ(run.ending.err(), "");
      EXPECT_EQ(run.ending.out(), "");
    } else {
      expectFailedWith(run, kStoppedAnswering);
      EXPECT_GE(run.tookMs, kDeadlineMs) << "ended before its deadline";
    }
    printf("[ figures  ] %s: SIGALRM sent %lld ms in, the run ended %lld ms in\n", c.what,
           static_cast<long long>(sentAtMs), static_cast<long long>(run.tookMs));
    server.stop();
  }
}

// Over a thousand descriptors left open by the caller, so that those the
// tool opens itself (the standard error it sets aside during the connect)
// are past what select can watch. Async-signal-safe, as a child's hook must be.
void holdOverAThousandDescriptors() {
  constexpr int kHeld = 1100;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 2 * kHeld) {
    limit.rlim_cur = limit.rlim_max < 2 * kHeld ? limit.rlim_max : 2 * kHeld;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  const int devNull = open("/dev/null", O_RDONLY);
  for (int fd = 3; devNull >= 0 && fd < kHeld; ++fd) dup2(devNull, fd);
}

TEST(ToolAgainstAFakeServer, TheConnectDeadlineSaysWhyPastDescriptor1023) {
  FakeXServer server;
  std::string why;
  ASSERT_TRUE(server.start({false, "", 0, false}, &why)) << why;
  keypress_test::ToolStart manyOpen = toolOn(server.display(), {"key", "a"});
  manyOpen.inChild = holdOverAThousandDescriptors;
  expectFailedWith(runTimed(manyOpen), kStoppedAnswering);
}

// The run's own line waits for room on standard error no longer than the
// core's does: a full pipe nobody reads neither hangs the run nor changes
// its status, whether the connect's deadline or a round trip's writes it.
TEST(ToolAgainstAFakeServer, AFullStandardErrorDelaysTheEndByAtMostASecond) {
  const FakeXServer::Behaviour cases[] = {
      {false, "", 0, false}, {true, "", FakeXServer::kRepliesToOpen + 1, false}};
  for (const FakeXServer::Behaviour& behaviour : cases) {
    SCOPED_TRACE(behaviour.answerSetUp ? "silent after the first post" : "never answers the set-up");
    FakeXServer server;
    std::string why;
    ASSERT_TRUE(server.start(behaviour, &why)) << why;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Filled without blocking, then handed over blocking, as a caller's is.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    size_t filled = 0;
    for (ssize_t n; (n = write(ends[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(n);
    fcntl(ends[1], F_SETFL, 0);
    keypress_test::ToolStart fullStderr = toolOn(server.display(), {"paste"});
    fullStderr.plugs = {Stream::kDevNull, Stream::kPipe, keypress_test::Plug::file(ends[1])};
    const TimedEnding run = runTimed(fullStderr);
    close(ends[1]);
    EXPECT_FALSE(run.ending.hung);
    EXPECT_LT(run.tookMs, kDeadlineMs + 1000 + 1500);
    EXPECT_EQ(run.ending.signal, 0) << describe(run.ending);
    EXPECT_EQ(run.ending.exitCode, 1) << describe(run.ending);
    EXPECT_EQ(run.ending.out(), "");
    std::string drained;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) drained.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    EXPECT_EQ(drained.size(), filled) << "the line found room in a full pipe";
  }
}

// ---------------------------------------------------------------------------
// Real servers

class ToolOnAFailingX : public OnVirtualDisplay {};

TEST_F(ToolOnAFailingX, AnAuthorityFileThatNeverEndsIsNotRead) {
  // libXau would read /dev/zero forever and block on a FIFO with no writer.
  const std::string fifo = "/tmp/keypress-test-authority-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& authority : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE("XAUTHORITY=" + authority);
    keypress_test::ToolStart endless = toolOn(display(), {"key", "a"});
    endless.environment.push_back("XAUTHORITY=" + authority);
    const TimedEnding run = runTimed(endless);
    EXPECT_LT(run.tookMs, kHangMs);
    EXPECT_EQ(run.ending.exitCode, 0) << describe(run.ending) << "\n" << run.ending.err();
    EXPECT_EQ(run.ending.err(), "");
  }
  unlink(fifo.c_str());
}

// Puts at `path` what the dynamic loader cannot use under that name: another
// library (`otherLibrary`, which lacks what the tool calls in the one it
// asks for) when `isALibrary`, else a file that is no library.
void placeUnusableLibrary(const std::string& path, bool isALibrary, const char* otherLibrary) {
  if (isALibrary) {
    ASSERT_EQ(symlink(otherLibrary, path.c_str()), 0) << path;
    return;
  }
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  fputs("not a library\n", file);
  fclose(file);
}

// The X client libraries are opened by the run, found where the dynamic
// loader looks (LD_LIBRARY_PATH first): one that is no library, or a
// library that lacks what the tool calls in it (another XCB library under
// its name), refuses the run before it connects, with the line that names
// it, and nothing is posted.
TEST_F(ToolOnAFailingX, AnXLibraryThatCannotBeLoadedRefusesTheRunAndPostsNothing) {
  Dl_info xtest = {};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&xcb_test_fake_input), &xtest), 0);
  ASSERT_NE(xtest.dli_fname, nullptr);
  struct Case {
    const char* library;
    bool isALibrary;  // else a file that is none
    std::string line;
  };
  const Case cases[] = {
      {"libxcb.so.1", false,
       "cannot post events: the X client library (libxcb.so.1) cannot be loaded\n"},
      {"libxcb-xtest.so.0", false,
       "cannot post events: the X client library's XTEST extension (libxcb-xtest.so.0) "
       "cannot be loaded\n"},
      {"libxcb-xinput.so.0", false,
       "cannot post events: the X client library's XInput extension (libxcb-xinput.so.0) "
       "cannot be loaded\n"},
      {"libxcb-xinput.so.0", true,
       "cannot post events: the X client library's XInput extension (libxcb-xinput.so.0) "
       "cannot be loaded\n"},
  };
  const Args commands[] = {{"key", "a"}, {"paste"}, {"scroll", "0", "-3"}};
  for (const Case& c : cases) {
    char folder[] = "/tmp/keypress-test-x-libraries-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/" + c.library;
    ASSERT_NO_FATAL_FAILURE(placeUnusableLibrary(path, c.isALibrary, xtest.dli_fname));
    for (const Args& args : commands) {
      SCOPED_TRACE(std::string(c.library) + (c.isALibrary ? " (another library)" : " (no library)") +
                   ": " + args[0]);
      std::string why;
      ASSERT_TRUE(observer_.start(&why)) << why;
      keypress_test::ToolStart unloadable = toolOn(display(), args);
      unloadable.environment.push_back(std::string("LD_LIBRARY_PATH=") + folder);
      const TimedEnding run = runTimed(unloadable);
      expectFailedWith(run, c.line);
      EXPECT_EQ(timeline(observer_.stop()), "  (nothing)\n");
    }
    unlink(path.c_str());
    rmdir(folder);
  }
  EXPECT_EQ(heldDown(), "");
}

// XKB's client library is opened only by a run whose key the layout lacks
// (its place is found by XKB's key name). One that cannot be loaded, or is
// another library under its name, refuses that run with the line that names
// it, and nothing is posted; runs whose keys the layout has post as ever.
TEST_F(ToolOnAFailingX, AnXkbLibraryThatCannotBeLoadedRefusesOnlyTheRunsThatNeedKeyNames) {
  Dl_info xtest = {};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&xcb_test_fake_input), &xtest), 0);
  ASSERT_NE(xtest.dli_fname, nullptr);
  const std::string refusal =
      "cannot post events: the X client library's XKB extension (libxcb-xkb.so.1) "
      "cannot be loaded\n";
  struct Case {
    const char* layout;
    Args command;
    const char* posted;  // the transitions, "(nothing)" for a refused run
  };
  const Case cases[] = {
      {"us", {"key", "a"}, "38v 38^"},
      {"us", {"scroll", "0", "-3"}, "(button5v button5^)x3"},
      {"ru", {"key", "return"}, "36v 36^"},
      {"ru", {"key", "a"}, "(nothing)"},
      {"ru", {"key", "a", "cmd"}, "(nothing)"},
  };
  for (const bool isALibrary : {false, true}) {
    char folder[] = "/tmp/keypress-test-x-libraries-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/libxcb-xkb.so.1";
    ASSERT_NO_FATAL_FAILURE(placeUnusableLibrary(path, isALibrary, xtest.dli_fname));
    for (const Case& c : cases) {
      std::string command;
      for (const std::string& word : c.command) command += " " + word;
      SCOPED_TRACE(std::string(isALibrary ? "another library" : "no library") + ", layout " +
                   c.layout + ":" + command);
      std::string why;
      if (!setKeymap(display(), {"-layout", c.layout}, &why)) {
        unlink(path.c_str());
        rmdir(folder);
        GTEST_SKIP() << "the layout cannot be set on the display: " << why;
      }
      ASSERT_TRUE(observer_.start(&why)) << why;
      keypress_test::ToolStart start = toolOn(display(), c.command);
      start.environment.push_back(std::string("LD_LIBRARY_PATH=") + folder);
      const TimedEnding run = runTimed(start);
      const std::string posted = transitions(observer_.stop());
      if (std::string(c.posted) == "(nothing)") {
        expectFailedWith(run, refusal);
      } else {
        EXPECT_EQ(run.ending.exitCode, 0) << describe(run.ending) << "\n" << run.ending.err();
        EXPECT_EQ(run.ending.err(), "");
      }
      EXPECT_EQ(posted, c.posted);
    }
    unlink(path.c_str());
    rmdir(folder);
  }
  std::string why;
  EXPECT_TRUE(setKeymap(display(), {"-layout", "us"}, &why)) << why;
  EXPECT_EQ(heldDown(), "");
}

// The keys the server holds down, asked by `client`, which may hold the
// server grabbed: " key 37 key 50", "" when none, "no answer" when the
// server gave none.
std::string keysDownAsSeenBy(xcb_connection_t* client) {
  auto* reply = static_cast<xcb_query_keymap_reply_t*>(
      replyWithin(client, xcb_query_keymap(client).sequence, kAnswerMs));
  if (reply == nullptr) return "no answer";
  std::string down;
  for (int keycode = 0; keycode < 256; ++keycode) {
    if (reply->keys[keycode / 8] & (1u << (keycode % 8))) down += " key " + std::to_string(keycode);
  }
  free(reply);
  return down;
}

// Another client grabs the server while the chord's first key (a modifier)
// is down, so the run's next round trip gets no answer. The tool has only a
// pause and a round trip left by then, so it is stopped (SIGSTOP, which it
// cannot hold off) as soon as that key is seen, the server is grabbed, and
// only then is it continued: however slow the machine, the grab lands before
// its next post. A round where the test itself was too slow to stop it (the
// chord already over at the server when the grab landed) judged nothing and
// another is taken; a machine that slow every time says so and skips.
TEST_F(ToolOnAFailingX, AServerGrabbedMidChordEndsTheRunAndNothingStaysDown) {
  constexpr int kMaxRounds = 6;
  const Args commands[] = {{"key", "c", "cmd"}, {"paste"}, {"key", "tab", "ctrl,shift"}};
  std::string unjudged;
  int rounds = 0;
  for (const Args& args : commands) {
    const std::string command = args[0] + (args.size() > 1 ? " " + args[1] : "");
    SCOPED_TRACE(command);
    bool judged = false;
    for (int round = 0; round < kMaxRounds && !judged; ++round) {
      ++rounds;
      std::string why;
      ASSERT_TRUE(observer_.start(&why, EventObserver::Copies::kDeliveredOnly)) << why;
      xcb_connection_t* grabber = connectTo(display(), &why);
      ASSERT_NE(grabber, nullptr) << why;
      keypress_test::RunningChild child;
      const int64_t start = nowMs();
      ASSERT_TRUE(keypress_test::startTool(toolOn(display(), args), &child, &why)) << why;
      ASSERT_GE(observer_.waitForCount(1, kHangMs), 1u);
      kill(child.pid(), SIGSTOP);  // not reaped yet: the pid is the child's
      int stopSignal = 0;
      const bool stopped = keypress_test::processWaitForStop(&child, kHangMs, &stopSignal);
      xcb_grab_server(grabber);
      EXPECT_TRUE(roundTripWithin(grabber, kAnswerMs));
      // A key still down at the grab is one the run has yet to release.
      const std::string downAtGrab = keysDownAsSeenBy(grabber);
      judged = stopped && !downAtGrab.empty() && downAtGrab != "no answer";
      if (stopped) kill(child.pid(), SIGCONT);
      const ChildEnding ending = keypress_test::processFinish(&child, kHangMs * 3);
      const int64_t tookMs = nowMs() - start;
      sleepMs(500);  // the grab outlasts the run
      xcb_ungrab_server(grabber);
      EXPECT_TRUE(roundTripWithin(grabber, kAnswerMs));
      xcb_disconnect(grabber);
      const std::vector<DeviceEvent> events = observer_.stop();
      SCOPED_TRACE("round " + std::to_string(round + 1) + ", down at the grab:" + downAtGrab);
      EXPECT_FALSE(ending.hung);
      EXPECT_LT(tookMs, kHangMs);
      if (judged) {
        EXPECT_EQ(ending.exitCode, 1) << describe(ending);
        EXPECT_EQ(ending.err(), kStoppedAnswering);
      } else {
        // The chord was over: the run may have ended well, or met the grab
        // in its last round trip.
        EXPECT_TRUE(describe(ending) == "exited with status 0" ? ending.err().empty()
                                                                : ending.err() == kStoppedAnswering)
            << describe(ending) << ": " << ending.err();
      }
      EXPECT_EQ(heldDownOnceSettled(observer_), "") << timeline(events);
    }
    if (!judged) unjudged += " " + command;
  }
  printf("[ figures  ] a server grabbed mid-chord: %zu commands in %d rounds\n",
         sizeof commands / sizeof commands[0], rounds);
  if (!unjudged.empty()) {
    GTEST_SKIP() << "in " << kMaxRounds << " rounds the grab never landed mid-chord for"
                 << unjudged << ": this machine is too slow or too loaded to judge it";
  }
}

}  // namespace
}  // namespace x11_test
