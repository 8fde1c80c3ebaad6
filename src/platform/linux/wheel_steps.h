// Scroll amounts on Linux: a line is one step of a wheel, whatever the
// backend sends for a step.
#pragma once

#include <stdint.h>

namespace keypress {

// A huge scroll amount must not flood the display server: at most this many
// wheel steps are sent for one axis of one event.
constexpr uint32_t kMaxWheelStepsPerAxis = 10000;

// Wheel steps go out in batches, each processed by the display server and
// followed by a short pause: a compositor disconnects a client whose buffer
// overflows, and nothing tells how fast the focused client reads. A few
// lines still go out at once.
constexpr uint32_t kStepsPerBatch = 32;
constexpr long kPauseBetweenBatchesNs = 1000000;

// The steps one axis takes for `lines` (its sign is the direction): the
// amount's size, at most kMaxWheelStepsPerAxis. In unsigned arithmetic, so
// that the most negative amount has a size too.
constexpr uint32_t wheelStepsFor(int32_t lines) {
  const uint32_t magnitude = lines < 0 ? 0u - static_cast<uint32_t>(lines)
                                       : static_cast<uint32_t>(lines);
  return magnitude < kMaxWheelStepsPerAxis ? magnitude : kMaxWheelStepsPerAxis;
}

}  // namespace keypress
