// What the user holds: KWin's key state (from its version 5) reports the
// modifiers that any device holds down. The fake input cannot lift a key of
// another device, and KWin's keyboard state is one for all devices, so a
// modifier the user holds (the hotkey that started the tool, usually let go
// within a fraction of a second) would turn the run's keys into another
// shortcut. A run waits for those to be let go before its first press.
#pragma once

#include <stdint.h>

#include "platform/wayland_client/compositor_connection.h"

namespace keypress {

// How long a run waits for the user to let go: the same bound as a turn.
constexpr int kHeldModifierWaitMs = 2000;

// Waits until KWin reports no modifier held but those of `wanted` (Linux
// modifier bits: a held modifier the run presses anyway is left alone), 2 s
// at most. Null once none is, or where KWin does not report modifiers (the
// key state not granted, or before version 5); otherwise the line naming
// the modifier still held.
const char* waitForUnwantedModifiers(CompositorConnection* compositor, uint8_t wanted);

}  // namespace keypress
