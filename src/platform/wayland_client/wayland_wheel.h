// Wheel steps as both Wayland backends send them.
#pragma once

#include <stdint.h>

#include "platform/linux/wheel_steps.h"

namespace keypress {

// What one wheel step is worth on the axis, in the units of wl_pointer's
// axis event: the 15 that libinput reports for one click of a mouse wheel,
// which is what clients expect (and what KWin counts as one notch).
constexpr int32_t kAxisValuePerStep = 15;

}  // namespace keypress
