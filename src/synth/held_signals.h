// Keeps a chord whole. From the first post of an action until its last
// release, every signal that would end or stop the process waits: a chord
// cut in half, or frozen by a stop, would leave Command held down in the
// user's session (and a stopped key-down auto-repeats at the receiver).
#pragma once

#include <signal.h>

namespace keypress {

// Blocks every signal whose disposition at this moment would end or stop
// the process: left at its default, where the default is to terminate, dump
// core or stop. That is SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU,
// SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU, and where the system has them SIGIO
// (Linux), SIGPWR, SIGSTKFLT, SIGEMT and the real-time signals. Signals the
// process ignores or catches, and those whose default is to be ignored, are
// left alone. SIGSEGV, SIGBUS, SIGILL and SIGFPE are left alone too: raised
// by a fault while blocked, what happens is undefined (some systems would
// fault again forever), and a fault must end the tool at once. SIGKILL and
// SIGSTOP cannot be blocked. Returns the mask that was in force before.
sigset_t holdEndingSignals();

// Puts `previous` back. A held signal that arrived meanwhile takes effect
// now, with whatever disposition the process has for it.
void releaseEndingSignals(const sigset_t& previous);

}  // namespace keypress
