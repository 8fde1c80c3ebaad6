// The cases about the user's keymap that every desktop with a keymap of the
// user's shares: names under a dvorak and a German keymap, and under a
// keymap of two layouts with either active. Each desktop's suite registers
// them under a suite of their own (they change the session's keymap), on a
// session of its own.
#pragma once

#include "tool_on_desktop.h"

namespace desktop_test {

const std::vector<SharedCase>& layoutsOnDesktopCases();
extern const char kLayoutsOnDesktopFile[];

// Registers every layout case under `suite`.
template <class Fixture>
bool registerLayoutsOnDesktop(const char* suite) {
  return registerCases<Fixture>(suite, layoutsOnDesktopCases(), kLayoutsOnDesktopFile);
}

}  // namespace desktop_test
