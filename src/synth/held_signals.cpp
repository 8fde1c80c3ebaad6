#include "synth/held_signals.h"

#include <stddef.h>

namespace keypress {
namespace {

// The signals whose default action ends or stops the process, on the
// systems the tool runs on. Each name that only some systems define is
// listed only where it exists; SIGIO is here only where it is another name
// of SIGPOLL (Linux): on macOS its default is to be ignored.
constexpr int kEndingByDefault[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGPIPE, SIGABRT, SIGTRAP, SIGSYS,  SIGXCPU,
    SIGXFSZ, SIGTSTP,   SIGTTIN, SIGTTOU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The real-time signals, all of which end the process by default; none
// where the system has none (macOS).
#ifdef SIGRTMIN
int firstRealTimeSignal() { return SIGRTMIN; }
int lastRealTimeSignal() { return SIGRTMAX; }
#else
int firstRealTimeSignal() { return 1; }
int lastRealTimeSignal() { return 0; }
#endif

bool isAtDefault(int signal) {
  struct sigaction current;
  if (sigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

void addIfAtDefault(sigset_t& set, int signal) {
  if (isAtDefault(signal)) sigaddset(&set, signal);
}

}  // namespace

sigset_t holdEndingSignals() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : kEndingByDefault) addIfAtDefault(ending, signal);
  for (int signal = firstRealTimeSignal(); signal <= lastRealTimeSignal();
       ++signal) {
    addIfAtDefault(ending, signal);
  }
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &ending, &previous);
  return previous;
}

void releaseEndingSignals(const sigset_t& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace keypress
