// Wheel steps as both Wayland backends send them.
#pragma once

#include <stdint.h>

#include "platform/linux/wheel_steps.h"

namespace keypress {

// What one wheel step is worth on the axis, in the units of wl_pointer's
// axis event: the 15 that libinput reports for one click of a mouse wheel,
// which is what clients expect (and what KWin counts as one notch).
constexpr int32_t kAxisValuePerStep = 15;
// A batch of wheel steps (wheel_steps.h) is at most 2 kB of the events a
// client receives.

}  // namespace keypress
