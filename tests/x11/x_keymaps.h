// Keyboard layouts and keycode sets put on a test display with the X
// keyboard utilities, and the display's XKB key names read back the same
// way: a view of the server's keymap that owes nothing to the tool's.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace x11_test {

// Runs setxkbmap with `arguments` on `display`; false with the reason in
// `why` when it fails.
bool setKeymap(const std::string& display, const std::vector<std::string>& arguments,
               std::string* why);

// Every XKB key name of the display's keymap with its key code, as xkbcomp
// reads them from the server; empty when it cannot.
std::map<std::string, uint8_t> keycodesByXkbName(const std::string& display);

}  // namespace x11_test
