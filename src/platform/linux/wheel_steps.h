// Scroll amounts on Linux: a line is one step of a wheel, whatever the
// backend sends for a step, and the pace at which the steps go out.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <time.h>

#include "base/clock.h"

namespace keypress {

// A huge scroll amount must not flood the display server: at most this many
// wheel steps are sent for one axis of one event.
constexpr uint32_t kMaxWheelStepsPerAxis = 10000;

// Wheel steps go out in batches, at most one batch every kBatchPeriodNs,
// each processed by the display server before the next. A Wayland
// compositor cuts off a client whose socket is full of events it has not
// read, and nothing tells a run how fast the focused window reads: at this
// pace a window may stop reading for a quarter of a second and keep its
// connection (a shared end-to-end case holds every desktop to that). A few
// lines still go out at once.
constexpr uint32_t kStepsPerBatch = 32;
constexpr int64_t kBatchPeriodNs = 10000000;

// The steps one axis takes for `lines` (its sign is the direction): the
// amount's size, at most kMaxWheelStepsPerAxis. In unsigned arithmetic, so
// that the most negative amount has a size too.
constexpr uint32_t wheelStepsFor(int32_t lines) {
  const uint32_t magnitude = lines < 0 ? 0u - static_cast<uint32_t>(lines)
                                       : static_cast<uint32_t>(lines);
  return magnitude < kMaxWheelStepsPerAxis ? magnitude : kMaxWheelStepsPerAxis;
}

// Sleeps until the monotonic clock reads `deadlineNs`, even when a signal
// wakes the thread early; returns at once when it has passed.
inline void sleepUntilNs(int64_t deadlineNs) {
  const timespec deadline = {static_cast<time_t>(deadlineNs / 1000000000),
                             static_cast<long>(deadlineNs % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// The pace of one scroll's steps, across both its axes.
struct WheelPace {
  int64_t batchStartNs = monotonicNs();
  uint32_t stepsInBatch = 0;
};

// Sends `steps` steps at the pace: `send(count)` sends the next `count`
// (never more than what is left of the batch) and says whether the run may
// go on; once a batch is full, `settle()` has the display server process it
// (false when it did not: the run has failed, and no more steps go out),
// and the next batch waits for its period to begin.
template <typename Settle, typename Send>
void sendPacedSteps(WheelPace* pace, uint32_t steps, Settle settle, Send send) {
  while (steps > 0) {
    if (pace->stepsInBatch == kStepsPerBatch) {
      if (!settle()) return;
      sleepUntilNs(pace->batchStartNs + kBatchPeriodNs);
      pace->batchStartNs = monotonicNs();
      pace->stepsInBatch = 0;
    }
    const uint32_t room = kStepsPerBatch - pace->stepsInBatch;
    const uint32_t now = steps < room ? steps : room;
    if (!send(now)) return;
    pace->stepsInBatch += now;
    steps -= now;
  }
}

// The axes as Wayland's wl_pointer and mutter's remote desktop number them.
// Both grow downwards and rightwards, where the tool's lines count up and
// left: a line up or left is a step of -1.
constexpr uint32_t kVerticalWheelAxis = 0;
constexpr uint32_t kHorizontalWheelAxis = 1;

// Sends the steps of one scroll at the pace, the vertical axis's first:
// `send(axis, direction, count)` sends the next `count` steps on `axis`,
// each of `direction` (-1 or 1, as above), and says whether the run may go
// on; `settle` as for sendPacedSteps. A failure on the first axis sends
// nothing of the second.
template <typename Settle, typename Send>
void sendScrollSteps(int32_t verticalLines, int32_t horizontalLines, Settle settle, Send send) {
  WheelPace pace;
  bool goesOn = true;
  const auto sendAxis = [&](uint32_t axis, int32_t lines) {
    const int32_t direction = lines > 0 ? -1 : 1;
    sendPacedSteps(&pace, wheelStepsFor(lines), [&] { return goesOn = settle(); },
                   [&](uint32_t count) { return goesOn = send(axis, direction, count); });
  };
  sendAxis(kVerticalWheelAxis, verticalLines);
  if (goesOn) sendAxis(kHorizontalWheelAxis, horizontalLines);
}

}  // namespace keypress
