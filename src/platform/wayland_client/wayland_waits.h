// Bounded waits on a Wayland connection. The client library's own waits
// block for as long as the compositor takes; a tool spawned by other
// programs must not hang with a compositor that stopped answering, so
// every wait here ends by the run's bound (run_deadline.h): what the
// compositor takes to answer comes off what is left of it, and once it is
// spent every wait ends at once.
#pragma once

#include <signal.h>

#include "platform/linux/answer.h"
#include "platform/wayland_client/wayland_client.h"

namespace keypress {

// Every wait answers in the run's one Answer (answer.h): kFailed when the
// connection broke or the compositor ended it.

// The line of a run whose connection broke.
extern const char kWaylandConnectionLost[];
// The line of a run whose compositor did not answer within the run's bound.
extern const char kWaylandSilent[];

// The one line for a run whose wait got `answer` (not kAnswered):
// `refusedLine` when the compositor ended the connection over a request
// (a protocol error), otherwise that it went silent or the connection was
// lost.
const char* waylandFailureLine(wl_display* display, Answer answer,
                               const char* refusedLine);

// Hands every request written so far to the compositor's socket, waiting
// (within the run's bound) while the socket is full. Once the bound is
// spent it still writes what the socket takes at once.
Answer flushRequests(wl_display* display);

// Returns once the compositor has processed every request sent so far (a
// sync request and its answer), dispatching the events that arrive first;
// kOutOfTime once the run's bound is spent.
Answer roundTrip(wl_display* display);

// The same, waiting `boundMs` at most: kOutOfTime also when that passed first
// (runWaitSpent() tells the two apart). The compositor's answer, when it
// comes later, is read and ignored by a later wait.
Answer roundTripWithin(wl_display* display, int boundMs);

// After a key goes down: a round trip no longer than the pause that
// follows it (kPressAnswerWaitMs), so that a slow answer never keeps the
// key down past its pause. `*late` when the pause passed first, which is
// no failure: the run goes on, and its next wait covers the answer.
Answer roundTripAfterPress(wl_display* display, bool* late);

// The same, with `admitted` as the thread's signal mask while it waits
// (ppoll's), so that a signal held off for the rest of the run takes
// effect during the wait.
Answer roundTripAdmitting(wl_display* display, int boundMs,
                                 const sigset_t& admitted);

}  // namespace keypress
