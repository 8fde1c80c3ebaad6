// The shipped tool against X servers that fail it: one that never finishes
// the set-up, one that stops answering, one that hangs up mid-chord, one that
// refuses the connection, a real server grabbed by another client while the
// chord's modifier is down, and a real server killed mid-chord. Each run
// must end in bounded time with status 1 and one line saying what happened,
// never 0, and leave nothing down that the server still knows of.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include "fake_x_server.h"
#include "settled_keys.h"

namespace x11_test {
namespace {

using Args = std::vector<std::string>;

const std::string kTool = KEYPRESS_TOOL_PATH;
const std::string kStoppedAnswering = "cannot post events: the X display stopped answering\n";
const std::string kClosed = "cannot post events: the X display closed the connection\n";
const std::string kUnreachable =
    "cannot post events: the X display named by DISPLAY cannot be reached\n";
// The deadline is about two seconds; a run that takes longer than this has
// hung, whatever its speed.
constexpr int kHangMs = 6000;

struct TimedEnding {
  Ending ending;
  int64_t tookMs = 0;
};

TimedEnding runTool(const Args& args, const std::string& display) {
  TimedEnding result;
  Child child;
  std::string why;
  const int64_t start = nowMs();
  if (!child.start(kTool, args, display, &why)) {
    ADD_FAILURE() << why;
    return result;
  }
  result.ending = child.finish(kHangMs * 3);
  result.tookMs = nowMs() - start;
  return result;
}

void expectFailedWith(const TimedEnding& run, const std::string& line) {
  EXPECT_FALSE(run.ending.hung) << "still running after " << kHangMs * 3 << " ms";
  EXPECT_LT(run.tookMs, kHangMs);
  EXPECT_EQ(run.ending.signal, 0) << describe(run.ending);
  EXPECT_EQ(run.ending.exitCode, 1) << describe(run.ending);
  EXPECT_EQ(run.ending.err, line);
  EXPECT_EQ(run.ending.out, "");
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

TEST(ToolAgainstAFakeServer, EndsWithinTheDeadlineAndSaysWhy) {
  struct Case {
    const char* what;
    FakeXServer::Behaviour behaviour;
    Args args;
    const std::string& line;
  };
  const FakeXServer::Behaviour neverSetUp = {false, "", 0, false};
  const FakeXServer::Behaviour silentAfterSetUp = {true, "", 0, false};
  // The first round trip asks for XTEST; each post then ends with one, and a
  // flagged key first asks which keys are down.
  const FakeXServer::Behaviour silentAfterOnePost = {true, "", 3, false};
  const FakeXServer::Behaviour closesAfterOnePost = {true, "", 3, true};
  const FakeXServer::Behaviour silentAfterOneBatch = {true, "", 2, false};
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
      {"closes after the first clicks", {true, "", 2, true}, {"scroll", "-10000", "0"}, kClosed},
      // The library would print the server's reason; only the tool speaks.
      {"refuses the authorisation", refusesAuthorisation, {"paste"}, kUnreachable},
  };
  int64_t longestMs = 0;
  std::string longest;
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) args += " " + arg;
    SCOPED_TRACE(std::string(c.what) + ":" + args);
    FakeXServer server;
    std::string why;
    ASSERT_TRUE(server.start(c.behaviour, &why)) << why;
    const TimedEnding run = runTool(c.args, server.display());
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

TEST(ToolAgainstAFakeServer, AnAuthorityFileThatNeverEndsIsNotRead) {
  // libXau would read /dev/zero forever and block on a FIFO with no writer.
  VirtualDisplay display;
  std::string why;
  ASSERT_TRUE(display.start(&why)) << why;
  const std::string fifo = "/tmp/keypress-test-authority-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& authority : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE("XAUTHORITY=" + authority);
    Child child;
    const int64_t start = nowMs();
    ASSERT_TRUE(child.start("/usr/bin/env", {"XAUTHORITY=" + authority, kTool, "key", "a"},
                            display.name(), &why))
        << why;
    const Ending ending = child.finish(kHangMs * 3);
    EXPECT_LT(nowMs() - start, kHangMs);
    EXPECT_EQ(ending.exitCode, 0) << describe(ending) << "\n" << ending.err;
    EXPECT_EQ(ending.err, "");
  }
  unlink(fifo.c_str());
}

// ---------------------------------------------------------------------------
// Real servers

class ToolOnAFailingX : public OnVirtualDisplayAfterRuns {};

TEST_F(ToolOnAFailingX, AServerGrabbedMidChordEndsTheRunAndNothingStaysDown) {
  const Args commands[] = {{"key", "c", "cmd"}, {"paste"}, {"key", "tab", "ctrl,shift"}};
  for (const Args& args : commands) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    std::string why;
    ASSERT_TRUE(observer_.start(&why, EventObserver::Copies::kDeliveredOnly)) << why;
    xcb_connection_t* grabber = xcb_connect(display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(grabber), 0);
    Child child;
    const int64_t start = nowMs();
    ASSERT_TRUE(child.start(kTool, args, display(), &why)) << why;
    // The chord's first key (a modifier) is down: another client grabs the
    // server, so the run's next round trip gets no answer.
    ASSERT_GE(observer_.waitForCount(1, kHangMs), 1u);
    free(xcb_get_input_focus_reply(grabber, xcb_get_input_focus(grabber), nullptr));
    xcb_grab_server(grabber);
    xcb_flush(grabber);
    const Ending ending = child.finish(kHangMs * 3);
    const int64_t tookMs = nowMs() - start;
    sleepMs(500);  // the grab outlasts the run
    xcb_ungrab_server(grabber);
    xcb_flush(grabber);
    free(xcb_get_input_focus_reply(grabber, xcb_get_input_focus(grabber), nullptr));
    xcb_disconnect(grabber);
    const std::vector<DeviceEvent> events = observer_.stop();
    EXPECT_FALSE(ending.hung);
    EXPECT_LT(tookMs, kHangMs);
    EXPECT_EQ(ending.exitCode, 1) << describe(ending);
    EXPECT_EQ(ending.err, kStoppedAnswering);
    EXPECT_EQ(heldDownOnceSettled(observer_), "") << timeline(events);
  }
}

TEST(ToolWhenTheServerDiesMidChord, TheRunIsNeverASuccess) {
  struct Case {
    Args args;
    int serverSignal;
    size_t afterEvents;
  };
  // The run cannot have finished: its next post is at least 15 ms away.
  const Case cases[] = {
      {{"paste"}, SIGKILL, 1},
      {{"paste"}, SIGTERM, 2},
      {{"key", "c", "cmd"}, SIGKILL, 1},
      {{"key", "tab", "ctrl,shift"}, SIGTERM, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + ", server ended by " + strsignal(c.serverSignal) + " after " +
                 std::to_string(c.afterEvents) + " events");
    VirtualDisplay server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    EventObserver observer;
    ASSERT_TRUE(observer.open(server.name(), &why)) << why;
    ASSERT_TRUE(observer.start(&why, EventObserver::Copies::kDeliveredOnly)) << why;
    Child child;
    ASSERT_TRUE(child.start(kTool, c.args, server.name(), &why)) << why;
    ASSERT_GE(observer.waitForCount(c.afterEvents, kHangMs), c.afterEvents);
    server.kill(c.serverSignal);
    const int64_t killedAt = nowMs();
    const Ending ending = child.finish(kHangMs * 3);
    observer.stop();
    EXPECT_FALSE(ending.hung);
    EXPECT_LT(nowMs() - killedAt, kHangMs);
    EXPECT_EQ(ending.signal, 0) << describe(ending);
    EXPECT_EQ(ending.exitCode, 1) << describe(ending);
    EXPECT_EQ(ending.err, kClosed);
    EXPECT_EQ(ending.out, "");
  }
}

}  // namespace
}  // namespace x11_test
