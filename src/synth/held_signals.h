// Keeps a chord whole. Once the first event of an action is posted, the
// interrupting signals wait until the last one is posted and every object is
// released: a chord cut in half would leave Command held down in the user's
// session.
#pragma once

#include <signal.h>

namespace keypress {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT and returns the signal mask that
// was in force before.
sigset_t holdInterruptingSignals();

// Puts `previous` back. A signal that arrived meanwhile takes effect now,
// with whatever disposition the process has for it.
void releaseInterruptingSignals(const sigset_t& previous);

}  // namespace keypress
