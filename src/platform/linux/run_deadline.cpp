#include "platform/linux/run_deadline.h"

#include "base/clock.h"

namespace keypress {
namespace {

// What is left of the run's bound: one run per process, and every backend
// of the run waits against the same bound.
int64_t gLeftMs = kRunWaitMs;

}  // namespace

RunWait beginRunWait() {
  const int64_t now = monotonicMs();
  return {now, now + gLeftMs};
}

RunWait beginRunWaitWithin(int boundMs) {
  RunWait wait = beginRunWait();
  if (wait.deadlineMs > wait.beganMs + boundMs) wait.deadlineMs = wait.beganMs + boundMs;
  return wait;
}

void endRunWait(const RunWait& wait) {
  const int64_t took = monotonicMs() - wait.beganMs;
  gLeftMs = took >= gLeftMs ? 0 : gLeftMs - took;
}

int64_t runWaitLeftMs() { return gLeftMs; }

bool runWaitSpent() { return gLeftMs == 0; }

void restartRunWaitsInThisProcess(int boundMs) { gLeftMs = boundMs; }

}  // namespace keypress
