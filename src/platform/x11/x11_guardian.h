// What keeps a run that is killed outright (SIGKILL, which no process can
// hold off) from leaving keys or buttons down: the X server keeps an XTEST
// key down after the client that pressed it is gone.
//
// The guardian is a small process forked when the run's source is created,
// before anything is pressed, with memory of its own: whatever kills the run
// (SIGKILL, the out-of-memory killer, a crash) leaves it alive. It shares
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

#include <stddef.h>
#include <stdint.h>

namespace keypress {

enum class HeldKind : uint8_t { kKey, kButton };

// The run's side of its guardian, part of the run's own state: the pipe to
// the guardian and the releases the server has yet to confirm. Set up by
// startGuardian; the guardian keeps its own state in its own memory.
struct XGuardian {
  int notes;  // the run's end of the pipe; -1 without a guardian
  // Notes of releases queued since the server last confirmed processing;
  // every key and button can be released once between two confirmations.
  uint8_t unconfirmed[2 * 256][2];
  size_t unconfirmedCount;
};

// Starts the guardian of the run that posts on the connection `socket`
// through the XTEST extension's `xtestOpcode`, and sets up `guardian`, the
// run's side of it. Without a guardian (none could be made) the run still posts;
// only SIGKILL is then unguarded.
void startGuardian(XGuardian* guardian, int socket, uint8_t xtestOpcode);

// Before a press is queued: this key or button may be down from now on.
void guardianNotePress(XGuardian* guardian, HeldKind kind, uint8_t code);

// After a release is queued. The guardian hears of it once the server has
// processed it (guardianNoteProcessed): a release still in the connection
// when the run dies may be dropped with the connection.
void guardianNoteRelease(XGuardian* guardian, HeldKind kind, uint8_t code);

// The server has processed every request queued so far.
void guardianNoteProcessed(XGuardian* guardian);

// Everything the run pressed is released and processed: the guardian ends.
void guardianStandDown(XGuardian* guardian);

// The run ends without that word: the connection's last reference goes to
// the guardian, so that ending the connection on the run's side (which shuts
// the socket down for everyone) cannot cut off what is still queued in it.
void handOverToGuardian(const XGuardian& guardian, int socket);

}  // namespace keypress
