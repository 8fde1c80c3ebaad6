// Device events as the X server processed them, and as the tests write them
// down: "133v" for keycode 133 pressed, "54^" for keycode 54 released,
// "button4v" for a wheel click's press.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace x11_test {

// One device event as the server processed it.
struct DeviceEvent {
  uint8_t type;    // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE
  uint8_t detail;  // keycode or button
  uint32_t time;   // server time, ms
  uint16_t state;  // modifier and button mask in effect before the event
};

bool isKeyEvent(const DeviceEvent& event);
bool isPress(const DeviceEvent& event);

// The transition without time and state, e.g. "133v" (down) or "54^" (up),
// and a whole sequence of them joined by spaces, runs of one repeated pair
// folded as "(5v 5^)x10000"; "(nothing)" for none.
std::string transition(const DeviceEvent& event);
std::string transitions(const std::vector<DeviceEvent>& events);
// Each event with its time relative to the first and its state.
std::string timeline(const std::vector<DeviceEvent>& events);

}  // namespace x11_test
