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

// Sleeps the whole of `nanoseconds` (under a second), even when a signal
// wakes the thread early: a pause between two posts must be a pause at the
// receiver, whatever the process is sent meanwhile.
inline void sleepWhole(long nanoseconds) {
  timespec remaining = {0, nanoseconds};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace keypress
