// The platform's virtual key codes name key positions, not characters. An X
// server with the evdev key map numbers the same positions by the Linux
// input code plus 8. This table joins the two for every key the tool posts.
#pragma once

#include <stdint.h>

#include "platform/event_services.h"

namespace keypress {

// X key codes of the modifier keys the event flags stand for: the left-hand
// key of each pair, and Super for Command.
constexpr uint8_t kXKeycodeShift = 50;    // Shift_L
constexpr uint8_t kXKeycodeControl = 37;  // Control_L
constexpr uint8_t kXKeycodeAlt = 64;      // Alt_L (Option)
constexpr uint8_t kXKeycodeSuper = 133;   // Super_L (Command)

// The X key code in the same place as `virtualKey` on a PC keyboard, or 0
// when the tool knows no such key.
uint8_t findXKeycode(CGKeyCode virtualKey);

}  // namespace keypress
