// Time as the tool measures it: one monotonic clock for every deadline, and
// one pause that a signal cannot cut short.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <time.h>

namespace keypress {

// The monotonic clock in milliseconds: deadlines never move with the wall
// clock. Async-signal-safe.
inline int64_t monotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The monotonic clock in nanoseconds, for paces finer than a millisecond.
inline int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps until the monotonic clock reads `deadlineNs`, even when a signal
// wakes the thread early; returns at once when it has passed.
inline void sleepUntilNs(int64_t deadlineNs) {
  const timespec deadline = {static_cast<time_t>(deadlineNs / 1000000000),
                             static_cast<long>(deadlineNs % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// Sleeps the whole of `nanoseconds` (under a second), even when a signal
// wakes the thread early: a pause between two posts must be a pause at the
// receiver, whatever the process is sent meanwhile.
inline void sleepWhole(long nanoseconds) {
  timespec remaining = {0, nanoseconds};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace keypress
