// What the user holds: KWin's key state (from its version 5) reports the
// modifiers that any device holds down. The fake input cannot lift a key of
// another device, and KWin's keyboard state is one for all devices, so a
// modifier the user holds (the hotkey that started the tool, usually let go
// within a fraction of a second) would turn the run's keys into another
// shortcut. A run waits for those to be let go before its first press.
#pragma once

#include <signal.h>
#include <stdint.h>

#include "platform/wayland_client/compositor_connection.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {

// How long a run waits for the user to let go: the same bound as a turn.
constexpr int kHeldModifierWaitMs = 2000;

// Waits until KWin reports no modifier held but those of `wanted` (Linux
// modifier bits: a held modifier the run presses anyway is left alone), 2 s
// at most and within what is left of the run's bound (run_deadline.h: the
// wait is one of the run's). Null once none is, or where KWin does not
// report modifiers (the key state not granted, or before version 5);
// otherwise the line naming the modifier still held. Null too, with
// `*failure` set, when KWin stopped answering or the connection broke
// before any answer showed a modifier held.
//
// The wait comes before the run's first press, while the ending signals are
// held for the chord: `callerSignals`, the signal mask the run was started
// with, says which are held only for the chord. Those take effect during
// the wait, so that a run ended while it waits ends at once, posting
// nothing; the stop signals stay held.
const char* waitForUnwantedModifiers(CompositorConnection* compositor, uint8_t wanted,
                                     const sigset_t& callerSignals, Answer* failure);

}  // namespace keypress
