// Wheel steps as both Wayland backends send them.
#pragma once

#include <stdint.h>

namespace keypress {

// What one wheel step is worth on the axis, in the units of wl_pointer's
// axis event: the 15 that libinput reports for one click of a mouse wheel,
// which is what clients expect (and what KWin counts as one notch).
constexpr int32_t kAxisValuePerStep = 15;
// Wheel steps go out in batches of at most 2 kB of the events a client
// receives, each processed by the compositor (a round trip) and followed by
// a short pause: the compositor disconnects a client whose buffer
// overflows, and nothing in the protocol tells how fast the focused client
// reads. A few lines still go out at once.
constexpr uint32_t kStepsPerBatch = 32;
constexpr long kPauseBetweenBatchesNs = 1000000;

}  // namespace keypress
