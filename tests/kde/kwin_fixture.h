// A test against headless KWin: one session shared by the tests of a suite
// (started by the first, restarted when a test left it dead, stopped after
// the last) and an observer of its own for each test, whose window has the
// keyboard focus. Skips, saying why, when KWin cannot run here.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "kwin_session.h"
#include "wayland_harness.h"

namespace kde_test {

using wayland_test::ChildEnding;
using wayland_test::Observer;

// The XKB layout a suite's KWin runs with: "" for KWin's default.
template <const char* kLayout>
class OnKWinWithLayout : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    const std::string why = KWinSession::unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (shared_ == nullptr || !shared_->running()) {
      shared_ = std::make_unique<KWinSession>();
      std::string failure;
      ASSERT_TRUE(shared_->start(&failure, kLayout)) << failure;
    }
    std::string failure;
    // A headless KWin's seat has a keyboard from the start, and a pointer
    // only while a device with one (the tool's) is there.
    ASSERT_TRUE(observer_.start(socket(), &failure, "keyboard enter")) << failure;
  }

  void TearDown() override {
    observer_.stop();
    if (HasFailure() && shared_ != nullptr) {
      std::cerr << "the KDE session wrote:\n" << shared_->log() << "\n";
    }
  }

  static const std::string& socket() { return shared_->socket(); }
  static const std::string& tool() { return shared_->grantedTool(); }
  static KWinSession& session() { return *shared_; }

  // Runs the installed tool and returns what reached the observer during
  // the run.
  std::vector<std::string> observe(const std::vector<std::string>& arguments,
                                   ChildEnding* ending) {
    const size_t start = observer_.mark();
    *ending = wayland_test::runToolAt(tool(), arguments, socket());
    EXPECT_TRUE(observer_.sync());
    return observer_.linesSince(start);
  }

  Observer observer_;

 private:
  static inline std::unique_ptr<KWinSession> shared_;
};

inline constexpr char kDefaultLayout[] = "";
inline constexpr char kDvorakLayout[] = "us(dvorak)";
inline constexpr char kRussianLayout[] = "ru";
using OnKWin = OnKWinWithLayout<kDefaultLayout>;
using OnKWinDvorak = OnKWinWithLayout<kDvorakLayout>;
using OnKWinRussian = OnKWinWithLayout<kRussianLayout>;

}  // namespace kde_test
