// The one fixture that watches a desktop: one session shared by the tests
// of a suite (started by the first, started anew when a test left it dead,
// stopped after the last) and an observer of each test's own, whose window
// has the focus. Skips, saying why, when the desktop cannot run here.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "desktop.h"

namespace desktop_test {

// What every test on a desktop does: run the tool there and read what
// reached the observer. Public, so that the shared cases (plain functions)
// reach it too.
class DesktopTest : public ::testing::Test {
 public:
  virtual Desktop& desktop() = 0;
  // Stops the session and starts a new one, with a new observer.
  virtual bool startAfresh(std::string* why) = 0;

  // Runs the tool with `arguments` to its end; what reached the observer
  // during the run. With `last`, a line the run's events end with (the
  // observer's line for its last event, or its start): waits for it first
  // (5 s at most), where the desktop answers before a window has an event
  // and a busy machine may take longer than the settling wait.
  // With `starvation`, the run's caller is at the edge of its descriptors
  // or processes (child_process.h).
  std::vector<std::string> observe(const std::vector<std::string>& arguments,
                                   ChildEnding* ending, const std::string& last = "",
                                   const keypress_test::Starvation& starvation = {}) {
    const size_t start = observer_.mark();
    keypress_test::ToolStart run = desktop().toolStart(arguments);
    run.starvation = starvation;
    *ending = keypress_test::runToolToItsEnd(run);
    if (!last.empty() && ending->exitCode == 0) observer_.waitForLine(start, last, 5000);
    return linesSince(start);
  }
  bool startTool(const std::vector<std::string>& arguments, RunningChild* child,
                 std::string* why, const keypress_test::Starvation& starvation = {}) {
    keypress_test::ToolStart run = desktop().toolStart(arguments);
    run.starvation = starvation;
    return keypress_test::startTool(run, child, why);
  }

  // What reached the observer since `start`, once everything the desktop
  // had sent it before has been read: after a round trip, or (where the
  // desktop answers before a window has the event) once the lines stay the
  // same for 50 ms (5 s at most). The observer's answers to the syncs are
  // left out.
  std::vector<std::string> linesSince(size_t start) {
    std::vector<std::string> lines;
    const int tries = desktop().answersBeforeTheWindowHasIt() ? 100 : 1;
    for (int tried = 0; tried < tries; ++tried) {
      EXPECT_TRUE(observer_.sync());
      std::vector<std::string> now;
      for (std::string& line : observer_.linesSince(start)) {
        if (line != "synced") now.push_back(std::move(line));
      }
      if (tried > 0 && now == lines) break;
      lines = std::move(now);
      if (tries > 1) keypress_test::sleepMs(50);
    }
    return lines;
  }

  // The same once nothing is held any more, or 5 s: the keys of a killed
  // run may be let go of a moment after it died, by its guardian.
  std::vector<std::string> linesOnceAKilledRunIsReleased(size_t start) {
    std::vector<std::string> lines = linesSince(start);
    for (int waited = 0; !heldAfter(lines).empty() && waited < 5000; waited += 50) {
      keypress_test::sleepMs(50);
      lines = linesSince(start);
    }
    return lines;
  }

  // Waits (5 s at most) until the run's first key-down has reached the
  // window: the tool is in the middle of its chord.
  bool waitForFirstKeyDown(size_t start) { return observer_.waitForLine(start, " down ", 5000); }

  Observer observer_;

 protected:
  void TearDown() override {
    observer_.stop();
    if (HasFailure()) std::cerr << "the desktop wrote:\n" << desktop().log() << "\n";
  }
};

// A DesktopTest on the session `kMake` makes, one per suite.
template <class Session, std::unique_ptr<Session> (*kMake)()>
class OnDesktop : public DesktopTest {
 public:
  Desktop& desktop() override { return *shared_; }
  static Session& session() { return *shared_; }

  bool startAfresh(std::string* why) override {
    observer_.stop();
    shared_.reset();
    std::unique_ptr<Session> session = kMake();
    if (!session->start(why)) return false;
    shared_ = std::move(session);
    return shared_->startObserver(&observer_, why);
  }

 protected:
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    std::unique_ptr<Session> session = kMake();
    const std::string why = session->unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string failure;
    if (shared_ == nullptr || !shared_->running()) {
      shared_.reset();
      ASSERT_TRUE(session->start(&failure)) << failure;
      shared_ = std::move(session);
    }
    ASSERT_TRUE(shared_->startObserver(&observer_, &failure)) << failure;
  }

  void TearDown() override {
    if (shared_ != nullptr) {
      DesktopTest::TearDown();
    } else {
      observer_.stop();
    }
  }

 private:
  static inline std::unique_ptr<Session> shared_;
};

}  // namespace desktop_test
