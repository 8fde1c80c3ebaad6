// The one order in which every Linux backend presses the modifiers an
// event's flags ask for (and releases them, reversed): Shift last, since
// with Shift down the Alt key types Meta in common layouts, and pressed
// last it leaves every modifier key typing its own keysym.
#pragma once

#include <stddef.h>

#include "platform/linux/linux_keys.h"

namespace keypress {

constexpr LinuxModifier kModifierPressOrder[] = {kLinuxControl, kLinuxAlt, kLinuxShift};

constexpr size_t kFlagModifierCount = sizeof kModifierPressOrder / sizeof kModifierPressOrder[0];

}  // namespace keypress
