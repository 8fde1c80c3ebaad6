// A GNOME that acts on every call at once but answers each 1.5 s late
// (slow_mutter.py, on a bus of the test's own beside weston, which offers
// neither virtual device, so runs reach the GNOME backend): each call would
// be answered within its own bound, yet the run as a whole must end within
// the one bound on all its waits, and a slow answer must never keep a key
// down past its pause.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <map>
#include <sstream>

#include "headless_compositor.h"

namespace gnome_test {
namespace {

using desktop_test::ChildEnding;
using desktop_test::Compositor;
using desktop_test::CompositorKind;
using keypress_test::RunningChild;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kReplyDelayMs = 1500;
constexpr char kSilent[] = "cannot post events: GNOME stopped answering\n";

// The longest a key other than a modifier stayed down between the calls
// that pressed and released it, by the stand-in's clock; -1 when a key
// pressed was never released.
int64_t longestKeyHoldMs(const std::string& calls) {
  // Control_L, Shift_L, Alt_L: modifiers do not repeat.
  const uint32_t modifiers[] = {0xffe3, 0xffe1, 0xffe9};
  std::map<uint32_t, int64_t> down;
  int64_t longest = 0;
  std::istringstream lines(calls);
  int64_t ms;
  uint32_t keysym;
  std::string state;
  while (lines >> ms >> keysym >> state) {
    if (std::find(std::begin(modifiers), std::end(modifiers), keysym) != std::end(modifiers)) {
      if (state == "down") down[keysym] = -1;  // noted, never measured
      else down.erase(keysym);
      continue;
    }
    if (state == "down") {
      down[keysym] = ms;
    } else if (down.count(keysym) != 0) {
      longest = std::max(longest, ms - down[keysym]);
      down.erase(keysym);
    }
  }
  return down.empty() ? longest : -1;
}

class SlowGnome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = weston_.unavailable();
    if (why.empty() && desktop_test::findProgram("dbus-daemon").empty()) {
      why = "dbus-daemon is not installed";
    }
    if (why.empty() && access(kPython, X_OK) != 0) why = "python3 is not installed";
    if (!why.empty()) GTEST_SKIP() << why;
    std::string failure;
    ASSERT_TRUE(weston_.start(&failure)) << failure;
    char pattern[] = "/tmp/keypress-slow-gnome.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    address_ = "unix:path=" + directory_ + "/bus";
    ASSERT_TRUE(weston_.startBus(address_, {}, &failure)) << failure;
  }
  void TearDown() override {
    if (stand_in_.pid() > 0) keypress_test::processTerminate(&stand_in_, SIGTERM, 2000);
    weston_.stop();
    unlink((directory_ + "/bus").c_str());
    unlink(callsFile().c_str());
    rmdir(directory_.c_str());
  }
  std::string callsFile() const { return directory_ + "/calls"; }
  // Starts the stand-in, late to answer every call or only those that post
  // events, and waits until it owns its name.
  void startStandIn(bool eventsOnly) {
    keypress_test::ChildSpec plan;
    plan.program = kPython;
    plan.argv = {kPython, KEYPRESS_SLOW_MUTTER_PATH, std::to_string(kReplyDelayMs), callsFile()};
    if (eventsOnly) plan.argv.push_back("events");
    plan.withheld = keypress_test::sessionVariables();
    plan.environment = {"DBUS_SESSION_BUS_ADDRESS=" + address_};
    std::string why;
    ASSERT_TRUE(keypress_test::processStart(plan, &stand_in_, &why)) << why;
    const int64_t until = keypress_test::monotonicNs() + int64_t{20000} * 1000000;
    while (stand_in_.written(1).find("ready") == std::string::npos &&
           keypress_test::monotonicNs() < until &&
           keypress_test::processPump(&stand_in_, keypress_test::monotonicNs() + 50000000, &why)) {
    }
    ASSERT_NE(stand_in_.written(1).find("ready"), std::string::npos)
        << "the stand-in never owned its name: " << stand_in_.written(2);
  }
  std::string calls() const {
    std::ifstream file(callsFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::vector<std::string> environment() const {
    std::vector<std::string> environment = weston_.toolEnvironment();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
    return environment;
  }
  Compositor weston_{CompositorKind::kWeston};
  RunningChild stand_in_;
  std::string directory_;
  std::string address_;
};

TEST_F(SlowGnome, LateToOpenEndsTheRunWithinTheBoundBeforeAnyPost) {
  ASSERT_NO_FATAL_FAILURE(startStandIn(false));
  // Opening waits for two late answers (CreateSession and Start): past the
  // bound before anything is posted.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, {"key", "c", "cmd"}, {"scroll", "0", "-3"}}) {
    SCOPED_TRACE(arguments[0]);
    const int64_t before = keypress_test::monotonicMs();
    const ChildEnding ending = keypress_test::runShippedTool(arguments, environment());
    const int64_t tookMs = keypress_test::monotonicMs() - before;
    desktop_test::expectRefused(ending, kSilent);
    EXPECT_LT(tookMs, 2500);
  }
  EXPECT_EQ(calls(), "") << "posted past the bound";
}

TEST_F(SlowGnome, LateToAnswerEventsEndsTheRunWithinTheBoundAndHoldsNoKeyPastItsPause) {
  ASSERT_NO_FATAL_FAILURE(startStandIn(true));
  // A press is not waited for past its pause, so a key alone waits for one
  // late answer in all, its release's (the press's arrives with it), and
  // ends well; with a modifier, the releases wait for two, past the bound.
  struct Case {
    std::vector<std::string> arguments;
    bool overTheBound;
  };
  const Case cases[] = {
      {{"paste"}, true},
      {{"key", "c", "cmd"}, true},
      {{"key", "return"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    ASSERT_EQ(truncate(callsFile().c_str(), 0), 0);
    const int64_t before = keypress_test::monotonicMs();
    const ChildEnding ending = keypress_test::runShippedTool(c.arguments, environment());
    const int64_t tookMs = keypress_test::monotonicMs() - before;
    if (c.overTheBound) {
      desktop_test::expectRefused(ending, kSilent);
    } else {
      desktop_test::expectPosted(ending);
    }
    EXPECT_LT(tookMs, 2500);
    const std::string posted = calls();
    EXPECT_NE(posted, "");
    // Every key pressed was released, the V or C within a pause or two.
    const int64_t longest = longestKeyHoldMs(posted);
    EXPECT_GE(longest, 0) << posted;
    EXPECT_LT(longest, 150) << posted;
  }
}

}  // namespace
}  // namespace gnome_test
