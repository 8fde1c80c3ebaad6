// A test on a virtual display: one Xvfb shared by the tests of a suite
// (started by the first, restarted when a test left it dead, stopped after
// the last) and an observer of its own for each test.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "child_process.h"
#include "test_poster.h"
#include "test_vocabulary.h"
#include "x_clients.h"
#include "virtual_display.h"
#include "x_event_text.h"
#include "x_observer.h"

namespace x11_test {

using keypress_test::ChildEnding;
using keypress_test::describe;
using keypress_test::sleepMs;
inline int64_t nowMs() { return keypress_test::monotonicMs(); }

class OnVirtualDisplay : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { shared_.reset(); }

  void SetUp() override {
    if (shared_ == nullptr || !shared_->running()) {
      shared_ = std::make_unique<VirtualDisplay>();
      std::string why;
      ASSERT_TRUE(shared_->start(&why)) << why;
    }
    std::string why;
    ASSERT_TRUE(observer_.open(display(), &why)) << why;
  }

  void TearDown() override {
    observer_.close();
    if (HasFailure() && shared_ != nullptr) {
      std::cerr << "Xvfb " << display() << " wrote:\n" << shared_->log() << "\n";
    }
  }

  const std::string& display() const { return shared_->name(); }

  // "" when no key and no button is down on the display; otherwise which.
  std::string heldDown() { return heldDownOn(observer_); }

  static std::string heldDownOn(EventObserver& observer) {
    const auto keys = observer.keysDown();
    const auto buttons = observer.buttonsDown();
    if (!keys || !buttons) return "the server did not answer";
    std::string held;
    for (int keycode = 0; keycode < 256; ++keycode) {
      if ((*keys)[static_cast<size_t>(keycode / 8)] & (1u << (keycode % 8))) {
        held += " key " + std::to_string(keycode);
      }
    }
    if (*buttons != 0) held += " buttons mask " + std::to_string(*buttons);
    return held;
  }

  // What is left down once a killed or failed run, and whatever it left
  // behind to tidy up after it, have had their time: waits until nothing is
  // down (at most `withinMs`), then looks once more after `settleMs`, so
  // that a press still on its way does not pass for tidied up. "" or what
  // is still down.
  static std::string heldDownOnceSettled(EventObserver& observer, int withinMs = 3000,
                                         int settleMs = 100) {
    const int64_t until = nowMs() + withinMs;
    std::string held = heldDownOn(observer);
    while (!held.empty() && nowMs() < until) {
      sleepMs(10);
      held = heldDownOn(observer);
    }
    if (!held.empty()) return held;
    sleepMs(settleMs);
    return heldDownOn(observer);
  }

  EventObserver observer_;

 private:
  static inline std::unique_ptr<VirtualDisplay> shared_;
};

}  // namespace x11_test
