// A test against headless mutter: one mutter (and its bus) shared by the
// tests of a suite (started by the first, restarted when a test left it
// dead, stopped after the last), the desktop's own keyboard and pointer (a
// remote-desktop session of the fixture's), and an observer of its own for
// each test, whose window has the keyboard focus and the pointer over it.
// Skips, saying why, when mutter cannot run here.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "mutter_harness.h"

namespace gnome_test {

class OnMutter : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    devices_.reset();
    shared_.reset();
  }

  void SetUp() override {
    const std::string why = Mutter::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string failure;
    if (shared_ == nullptr || !shared_->running()) {
      devices_.reset();
      shared_ = std::make_unique<Mutter>();
      ASSERT_TRUE(shared_->start(&failure)) << failure;
    }
    if (devices_ == nullptr) {
      devices_ = std::make_unique<DesktopDevices>();
      ASSERT_TRUE(devices_->open(shared_->bus(), &failure)) << failure;
      devices_->key(0xffe1, true);
      devices_->key(0xffe1, false);
    }
    ASSERT_TRUE(startObserver(&failure)) << failure;
  }

  void TearDown() override {
    observer_.stop();
    if (HasFailure() && shared_ != nullptr) std::cerr << "mutter wrote:\n" << shared_->log() << "\n";
  }

  // The observer, focused, with the pointer moved over its window (mutter
  // centres a new window under the pointer, which starts at the middle of
  // the monitor; a move makes it enter).
  bool startObserver(std::string* why) {
    std::thread nudge([this] {
      // To the top left corner, then to the middle of the monitor.
      devices_->movePointer(-4096, -4096);
      devices_->movePointer(512, 384);
      for (int i = 0; i < 50 && !observerReady_; ++i) {
        devices_->movePointer(i % 2 == 0 ? 1 : -1, 0);
        usleep(100000);
      }
    });
    const bool started = observer_.start(socket(), why);
    observerReady_ = true;
    nudge.join();
    observerReady_ = false;
    return started;
  }

  static const std::string& socket() { return shared_->socket(); }
  static std::vector<std::string> session() {
    return {"WAYLAND_DISPLAY=" + shared_->socket(), "DBUS_SESSION_BUS_ADDRESS=" + shared_->bus()};
  }
  static Mutter& mutter() { return *shared_; }
  static DesktopDevices& devices() { return *devices_; }

  // Runs the tool and returns what reached the observer during the run.
  std::vector<std::string> observe(const std::vector<std::string>& arguments,
                                   ChildEnding* ending) {
    const size_t start = observer_.mark();
    *ending = runTool(arguments, session());
    return settledLinesSince(start);
  }

  // What reached the observer since `start`, once nothing more comes. Mutter
  // answers a call once its input thread has the event, not once a window
  // has it: the last events of a run may reach the window after the run
  // has ended. So the lines are read again until they stay the same for
  // 50 ms (5 s at most); the observer's answers to the syncs are left out.
  std::vector<std::string> settledLinesSince(size_t start) {
    std::vector<std::string> lines;
    for (int tries = 0; tries < 100; ++tries) {
      EXPECT_TRUE(observer_.sync());
      std::vector<std::string> now;
      for (std::string& line : observer_.linesSince(start)) {
        if (line != "synced") now.push_back(std::move(line));
      }
      if (tries > 0 && now == lines) break;
      lines = std::move(now);
      usleep(50000);
    }
    return lines;
  }

  wayland_test::Observer observer_;

 private:
  std::atomic<bool> observerReady_{false};
  static inline std::unique_ptr<Mutter> shared_;
  static inline std::unique_ptr<DesktopDevices> devices_;
};

}  // namespace gnome_test
