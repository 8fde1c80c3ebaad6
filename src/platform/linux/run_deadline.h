// One bound on everything a run waits for: the display server's answers,
// the session bus's, a compositor's keymap, a held modifier's release. With
// a bound for each wait, a server that answered every request just inside
// it would keep a run going many times that long, then let it exit 0; a
// caller reads "about 2 s at most, then status 1".
//
// The bound is kRunWaitMs of waiting in all, counted only while the run
// waits: its own pauses and the wheel's pace are not waits, nor is waiting
// for another run to give back the display's turn, which has a bound and a
// line of its own (turn_wait.h).
#pragma once

#include <stdint.h>

namespace keypress {

constexpr int kRunWaitMs = 2000;

// A key just pressed is waited for (until the server has processed it) no
// longer than the pause that follows it: past that the run goes on without
// the answer, so that the release follows the pause however slowly the
// server answers, and a key is never held long enough to repeat because an
// answer is slow. Not a failure: the run's next wait covers the answer.
constexpr int kPressAnswerWaitMs = 15;

// A wait in progress: when it began, and when it must end.
struct RunWait {
  int64_t beganMs;
  int64_t deadlineMs;  // the monotonic clock's reading, in milliseconds
};

// Begins a wait: it must end by now plus what is left of the run's bound.
RunWait beginRunWait();

// Begins a wait that must also end within `boundMs` (a press's answer).
RunWait beginRunWaitWithin(int boundMs);

// Ends the wait: the time it took comes off what is left of the bound.
void endRunWait(const RunWait& wait);

// What is left of the run's bound, in milliseconds (0 once spent).
int64_t runWaitLeftMs();

// Whether the run's bound is spent: every later wait ends at once.
bool runWaitSpent();

// How long a guardian may wait in all for the display to take the releases
// of a run that died: longer than a run, since the keys stay down until it
// is done, and bounded, since it holds the display's turn meanwhile (the
// runs it keeps out say so after their own wait for the turn).
constexpr int kGuardianWaitMs = 10000;

// For a process forked from a run that acts on its own once the run has
// ended (a guardian): gives it `boundMs` of waiting in all, for its own
// waits. What the run spent is not its to pay, and it waits only after the
// run has ended, so no wait of the run's and its own overlap.
void restartRunWaitsInThisProcess(int boundMs);

}  // namespace keypress
