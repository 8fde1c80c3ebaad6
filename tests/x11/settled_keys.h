// What is left down on a display once a killed or failed run, and whatever
// it left behind to tidy up after it, have had their time.
#pragma once

#include <string>

#include "x_fixture.h"

namespace x11_test {

class OnVirtualDisplayAfterRuns : public OnVirtualDisplay {
 protected:
  // Waits until no key and no button is down (at most `withinMs`), then
  // looks once more after `settleMs`: a press still on its way must not
  // pass for tidied up. Returns "" or what is still down.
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
};

}  // namespace x11_test
