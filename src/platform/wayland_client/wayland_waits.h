// Bounded waits on a Wayland connection. The client library's own waits
// block for as long as the compositor takes; a tool spawned by other
// programs must not hang with a compositor that stopped answering, so
// every wait here ends after a time limit.
#pragma once

#include "platform/wayland_client/wayland_client.h"

namespace keypress {

// How long any one wait lasts at most, connecting included.
constexpr int kWaylandWaitMs = 2000;

enum class WaylandAnswer {
  kAnswered,  // the compositor has done what was asked
  kLost,      // the connection broke, or the compositor ended it
  kSilent,    // no answer within the time limit
};

// The line of a run whose connection broke.
extern const char kWaylandConnectionLost[];

// The one line for a run whose wait got `answer` (not kAnswered):
// `refusedLine` when the compositor ended the connection over a request
// (a protocol error), otherwise that it went silent or the connection was
// lost.
const char* waylandFailureLine(wl_display* display, WaylandAnswer answer,
                               const char* refusedLine);

// Hands every request written so far to the compositor's socket, waiting
// (bounded) while the socket is full.
WaylandAnswer flushRequests(wl_display* display);

// Returns once the compositor has processed every request sent so far (a
// sync request and its answer), dispatching the events that arrive first.
WaylandAnswer roundTrip(wl_display* display);

}  // namespace keypress
