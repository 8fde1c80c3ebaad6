// The run's one connection to the X display, with no wait longer than a
// deadline: XCB itself waits forever for a server that accepted the
// connection and then stopped answering. The run's connection is answering
// until it breaks (the server closed it, or XCB found it unusable) or a wait
// passes its deadline; after that the run posts nothing more and ends with
// the line that says which.
#pragma once

#include <stdint.h>
#include <xcb/xcb.h>

#include "base/clock.h"
#include "platform/linux/answer.h"

namespace keypress {

constexpr char kXStoppedAnswering[] =
    "cannot post events: the X display stopped answering";
constexpr char kXClosedConnection[] =
    "cannot post events: the X display closed the connection";

// The run's connection, and kOutOfTime once a wait on it passed its
// deadline: the server is then taken to have stopped answering for the rest
// of the run. A broken connection is XCB's to tell (answerOf).
struct XConnection {
  xcb_connection_t* xcb;
  Answer waits;
};

// Connects to the display DISPLAY names, as xcb_connect does, but quietly
// and within what is left of the run's bound on waiting (run_deadline.h).
// Returns the connection, which may be in error (check
// xcb_connection_has_error), with `*error` the errno the connect left then
// (EMFILE or ENFILE when no descriptor was left for its socket) and 0
// otherwise. Past the deadline the run writes
// kXStoppedAnswering and ends with status 1 then and there: nothing has been
// posted yet, so there is nothing to put back. The deadline is SIGALRM from
// an interval timer; a SIGALRM another process sends meanwhile is taken as
// the caller's disposition of SIGALRM says (at its default the run ends by
// it at once, ignored it is nothing, blocked it stays pending), and the
// deadline holds whatever that disposition is.
xcb_connection_t* connectWithinDeadline(int* error);

// Flushes, then waits for the reply to request `sequence`. Returns the reply
// (the caller frees it), or null for an error reply, a broken connection or
// a server that did not answer before the run's bound on waiting was spent;
// the last marks the connection as no longer answering.
void* awaitReply(XConnection* connection, unsigned int sequence);

// As awaitReply, but waits no longer than `boundMs` as well: a reply that
// has not come by then, with the run's bound not yet spent, is no failure;
// it is discarded and `*late` set (a later round trip covers it).
void* awaitReplyWithin(XConnection* connection, unsigned int sequence, int boundMs,
                       bool* late);

// How the run's waits on the connection went: kOutOfTime past a deadline,
// else kFailed once the connection broke, else kAnswered.
Answer answerOf(const XConnection& connection);

// Whether the connection is neither broken nor past a deadline.
bool isAnswering(const XConnection& connection);

// The line for a connection that is no longer answering, or null.
const char* connectionFailureLine(const XConnection& connection);

}  // namespace keypress
