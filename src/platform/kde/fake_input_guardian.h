// What keeps a fake input run that is killed outright (SIGKILL, which no
// process can hold off) from leaving keys down: a KWin that offers its fake
// input below kReleasesAGoneClientsKeysVersion (fake_input_protocol.h) keeps
// the keys of a fake input device pressed after the client that pressed
// them is gone, and its keyboard state is one for all devices, so the
// user's next keys come out with our Control. A later KWin lets go of them
// itself, and a run there starts no guardian.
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

#include "platform/linux/guardian_notes.h"

namespace keypress {

// Forks the guardian, with every signal blocked in it from its start, and
// sets up `notes`, the run's side of it (guardian_notes.h: keys only, by
// their evdev codes). Returns null once the guardian runs, else the line
// naming why none could be started: the run must then press nothing.
const char* startFakeInputGuardian(GuardianNotes* notes);

}  // namespace keypress
