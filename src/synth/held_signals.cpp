#include "synth/held_signals.h"

namespace keypress {

sigset_t holdInterruptingSignals() {
  sigset_t interrupting;
  sigemptyset(&interrupting);
  sigaddset(&interrupting, SIGINT);
  sigaddset(&interrupting, SIGTERM);
  sigaddset(&interrupting, SIGHUP);
  sigaddset(&interrupting, SIGQUIT);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &interrupting, &previous);
  return previous;
}

void releaseInterruptingSignals(const sigset_t& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace keypress
