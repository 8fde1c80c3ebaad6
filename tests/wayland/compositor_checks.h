// Checks the end-to-end suites of every Wayland desktop share (sway, KWin,
// mutter): what a run that posted looks like, and how scroll lines arrive.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "wayland_harness.h"

namespace wayland_test {

// Runs the tool with `arguments` and returns the observer's lines of the
// run.
using Observe =
    std::function<std::vector<std::string>(const std::vector<std::string>&, ChildEnding*)>;

// The run posted: status 0 and not a byte written.
void expectPosted(const ChildEnding& ending);

// A chord as the observer sees it where modifiers are keys of the tool's
// own (KWin, mutter): the modifiers' keys go down before the key, in the
// order given (names as the modifier list has them: "shift", "ctrl",
// "alt"), and up after it, newest first; each event shows the modifiers in
// effect, in the observer's order.
std::vector<std::string> chordOfModifierKeys(const std::string& keysym,
                                             const std::vector<std::string>& modifiers);

// Every key name arrives as the keysym it types on a US keyboard, with no
// modifier, and nothing stays down.
void expectEveryKeyAlone(const Observe& observe);

// Scroll lines arrive as wheel steps, vertical first, signed as on X, and
// capped at 10000 a direction, the most negative amount included. `down`
// is what the observer shows after the axis of one step down or right
// ("15 1"), `up` of one step up or left ("-15 -1").
void expectScrollsSignedAndCapped(const Observe& observe, const std::string& down,
                                  const std::string& up);

}  // namespace wayland_test
