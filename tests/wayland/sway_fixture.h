// A test against headless sway: one compositor shared by the tests of a
// suite (started by the first, restarted when a test left it dead, stopped
// after the last) and an observer of its own for each test, whose window has
// the focus. Skips, saying why, when sway cannot run here.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "wayland_harness.h"

namespace wayland_test {

class OnSway : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    const std::string why = Compositor::unavailable(CompositorKind::kSway);
    if (!why.empty()) GTEST_SKIP() << why;
    if (shared_ == nullptr || !shared_->running()) {
      shared_ = std::make_unique<Compositor>();
      std::string failure;
      ASSERT_TRUE(shared_->start(CompositorKind::kSway, &failure)) << failure;
    }
    std::string failure;
    ASSERT_TRUE(observer_.start(socket(), &failure)) << failure;
  }

  void TearDown() override {
    observer_.stop();
    if (HasFailure() && shared_ != nullptr) {
      std::cerr << "sway wrote:\n" << shared_->log() << "\n";
    }
  }

  static const std::string& socket() { return shared_->socket(); }
  static Compositor& compositor() { return *shared_; }

  // Runs the tool and returns what reached the observer during the run.
  std::vector<std::string> observe(const std::vector<std::string>& arguments,
                                   ChildEnding* ending) {
    const size_t start = observer_.mark();
    *ending = runTool(arguments, socket());
    EXPECT_TRUE(observer_.sync());
    return observer_.linesSince(start);
  }

  Observer observer_;

 private:
  static inline std::unique_ptr<Compositor> shared_;
};

}  // namespace wayland_test
