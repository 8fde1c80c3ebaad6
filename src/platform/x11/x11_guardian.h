// What keeps a run that is killed outright (SIGKILL, which no process can
// hold off) from leaving keys or buttons down: the X server keeps an XTEST
// key down after the client that pressed it is gone.
//
// The guardian is a small process forked before the run's first press (a
// key, or a scroll too long to go out in one write), with memory of its
// own: whatever kills the run (SIGKILL, the out-of-memory killer, a crash)
// leaves it alive. It shares
// the run's X connection and learns through a pipe what the run may have
// down. When the pipe closes without the run's word that everything is
// released, it writes the releases into the run's own connection, after
// whatever the dead run left there, so the server processes them in order
// (no race with requests still queued), and it keeps the connection open
// until the server has answered a request of its own behind them. It lives
// in a session of its own with every signal blocked, so that a signal sent
// to the run's process group leaves it alone, and holds nothing of the
// caller's: standard streams on /dev/null, every other descriptor closed.
#pragma once

#include <stdint.h>

#include "platform/linux/guardian_notes.h"

namespace keypress {

// Starts the guardian of the run that posts on the connection `socket`
// through the XTEST extension's `xtestOpcode`, and sets up `notes`, the
// run's side of it (guardian_notes.h), through which the run tells it what
// may be down. Returns null once the guardian runs, else the line naming
// why none could be started: the run must then press nothing, since the
// server would keep a killed run's keys down.
const char* startGuardian(GuardianNotes* notes, int socket, uint8_t xtestOpcode);

// The run ends without that word: the connection's last reference goes to
// the guardian, so that ending the connection on the run's side (which shuts
// the socket down for everyone) cannot cut off what is still queued in it.
void handOverToGuardian(const GuardianNotes& notes, int socket);

}  // namespace keypress
