// How long a run waits for its turn on a display before it gives up: one
// bound for X's turn and the Wayland displays' alike, which the busy lines
// name.
#pragma once

namespace keypress {

constexpr int kTurnWaitMs = 2000;

}  // namespace keypress
