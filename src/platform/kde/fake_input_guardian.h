// What keeps a fake input run that is killed outright (SIGKILL, which no
// process can hold off) from leaving keys down: KWin 5.27 keeps the keys of
// a fake input device pressed after the client that pressed them is gone,
// and its keyboard state is one for all devices, so the user's next keys
// come out with our Control.
//
// The guardian is a small process forked before the run's first press. It
// learns through a pipe what the run may have down. When the pipe closes
// without the run's word that everything is released, it connects to KWin
// itself (the same executable, so granted the same fake input), releases
// those keys through a device of its own, which KWin accepts for keys any
// device pressed, and waits until KWin has processed them. It lives in a
// session of its own, so that a signal sent to the run's process group
// leaves it alone, and holds nothing of the caller's: standard streams on
// /dev/null, every other descriptor closed.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace keypress {

// The run's side of its guardian.
struct FakeInputGuardian {
  int notes;  // the run's end of the pipe; -1 without a guardian
  // Releases sent since KWin last confirmed processing; every key can be
  // released once between two confirmations.
  uint8_t unconfirmed[256];
  size_t unconfirmedCount;
};

// Forks the guardian. Without one (fork failed) the run still posts; only
// SIGKILL is then unguarded.
void startFakeInputGuardian(FakeInputGuardian* guardian);

// Before a press is sent: this key may be down from now on.
void fakeInputGuardianNotePress(FakeInputGuardian* guardian, uint8_t code);

// After a release is sent. The guardian hears of it once KWin has
// processed it (fakeInputGuardianNoteProcessed).
void fakeInputGuardianNoteRelease(FakeInputGuardian* guardian, uint8_t code);

// KWin has processed every request sent so far.
void fakeInputGuardianNoteProcessed(FakeInputGuardian* guardian);

// Everything the run pressed is released and processed: the guardian ends.
void fakeInputGuardianStandDown(FakeInputGuardian* guardian);

}  // namespace keypress
