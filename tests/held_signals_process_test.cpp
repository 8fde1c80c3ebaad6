// A signal during a chord, as a caller's process meets it: what an
// in-process test cannot show. The signal comes from the stand-in right
// after the first post (KEYPRESS_RECORDING_SIGNAL, a kill as another
// process would send), from the test when the trace shows a moment, or from
// a timer the caller armed before exec; dispositions and masks the caller
// leaves behind cross exec; a stop signal really stops the process; and the
// binary's own entry, not a test's call, sets up the hold. However the
// signal falls, the chord is whole or never began.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_trace.h"
#include "test_vocabulary.h"
#include "tool_process.h"

namespace keypress_test {
namespace {

// Who sends the signal, and when.
enum class Sending {
  kStandInAtFirstPost,  // the stand-in, right after the first post
  kTestAtFirstPost,     // the test, once the trace shows the first post
  kTestAtPermission,    // the test, once the trace shows the permission query
  kTimer,               // a one-shot ITIMER_REAL armed before exec
  kTimerWhileHeld,      // the same, the run held after its first post until
                        // the timer has fired: mid-chord whatever the load
};

// What the caller did with the signal before exec.
enum class Disposition { kDefault, kIgnored, kBlocked };

struct Row {
  int signal;
  std::string name;  // "SIGTERM"
  bool stops;        // its default action stops the process
  Sending sending;
  Disposition disposition;
  int timerMs;  // kTimer, kTimerWhileHeld: when the timer fires after exec
};

std::string nameOf(int signal) {
  for (const EndingSignal& s : endingOrStoppingSignals()) {
    if (s.signal == signal) return std::string("SIG") + s.name;
  }
  return strsignal(signal);
}

// Every way a signal meets a chord that the suite checks.
std::vector<Row> signalDuringAChordTable() {
  std::vector<Row> table;
  // Every signal whose default would end or stop the tool, right after the
  // first post.
  for (const EndingSignal& s : endingOrStoppingSignals()) {
    table.push_back({s.signal, std::string("SIG") + s.name, s.stops, Sending::kStandInAtFirstPost,
                     Disposition::kDefault, 0});
  }
  // From another process, as soon as it sees the first post, and as soon as
  // it sees the permission asked (before the first post or held from it on).
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    for (const Sending sending : {Sending::kTestAtFirstPost, Sending::kTestAtPermission}) {
      table.push_back({sig, nameOf(sig), false, sending, Disposition::kDefault, 0});
    }
  }
  // A timer the caller armed just before exec, at moments from before the
  // first post to beyond the last, and once while the run is held mid-chord.
  for (const int ms : {1, 3, 6, 10, 15, 20, 30, 40, 60, 90, 130}) {
    table.push_back({SIGALRM, "SIGALRM", false, Sending::kTimer, Disposition::kDefault, ms});
  }
  table.push_back({SIGALRM, "SIGALRM", false, Sending::kTimerWhileHeld, Disposition::kDefault, 20});
  // Ignored or blocked by the caller, and inherited across exec: the signal
  // never takes effect.
  std::vector<int> leftAlone = {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGUSR1, SIGPIPE, SIGTSTP};
#ifdef SIGRTMIN
  leftAlone.push_back(SIGRTMIN);
#endif
  for (const Disposition disposition : {Disposition::kIgnored, Disposition::kBlocked}) {
    for (const int sig : leftAlone) {
      table.push_back({sig, nameOf(sig), sig == SIGTSTP, Sending::kStandInAtFirstPost,
                       disposition, 0});
    }
  }
  return table;
}

std::string rowText(const Row& row, const Action& action, int timerMs) {
  std::string text = row.name;
  if (row.disposition == Disposition::kIgnored) text += " ignored by the caller,";
  if (row.disposition == Disposition::kBlocked) text += " blocked by the caller,";
  switch (row.sending) {
    case Sending::kStandInAtFirstPost: text += " sent right after the first post"; break;
    case Sending::kTestAtFirstPost: text += " sent on seeing the first post"; break;
    case Sending::kTestAtPermission: text += " sent on seeing the permission query"; break;
    case Sending::kTimer: text += " from a timer of " + std::to_string(timerMs) + " ms"; break;
    case Sending::kTimerWhileHeld:
      text += " from a timer of " + std::to_string(timerMs) + " ms, the run held after its "
              "first post until it fired";
      break;
  }
  return text + ", during " + actionText(action);
}

// Whether the row means anything for `action`: another process's signal
// mid-chord needs a chord of more than one post to land in.
bool rowTakes(const Row& row, const Action& action) {
  return !(row.sending == Sending::kTestAtFirstPost || row.sending == Sending::kTestAtPermission) ||
         action.posts > 1;
}

// Whether the row runs where every child is started under a launcher
// (valgrind memcheck): only another process's signals. valgrind's own
// signal handling fails an assertion of its own (async_signalhandler: the
// thread is not in a system call) when the process kills itself in the
// middle of a chord, and a timer armed before exec fires while valgrind is
// still starting: what those rows prove, the plain run proves.
bool rowRunsUnderTheLauncher(const Row& row) {
  return row.sending == Sending::kTestAtFirstPost || row.sending == Sending::kTestAtPermission;
}

// Whether a run of the row may end before its first post.
bool mayEndUnbegun(const Row& row) {
  return row.sending == Sending::kTestAtPermission || row.sending == Sending::kTimer ||
         row.sending == Sending::kTimerWhileHeld;
}

// What the hooks below read in the child: set before each start, and
// copied into the child by fork.
Disposition gDisposition = Disposition::kDefault;
int gSignal = 0;
int gTimerMs = 0;

void ignoringOrBlockingOne() {
  atDefaultInGroupOfItsOwn();
  if (gDisposition == Disposition::kIgnored) signal(gSignal, SIG_IGN);
  if (gDisposition == Disposition::kBlocked) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, gSignal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
}

// Writes `value` in decimal to `fd`: snprintf is not async-signal-safe.
void writeDecimal(int fd, long long value) {
  char digits[24];
  size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  (void)!write(fd, digits + at, sizeof digits - at);
}

long long monotonicNowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Arms a one-shot ITIMER_REAL of gTimerMs, as a caller might just before
// exec, and writes to the trace, first, when it will fire: not before
// `from`, not after `t` (monotonic ns), "timer from=<ns> t=<ns>". SIGALRM
// waits meanwhile, so that a timer that fires at once (a slow machine)
// still finds its line written: it then ends the child before exec.
void armingATimer() {
  atDefaultInGroupOfItsOwn();
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
  const long long delayNs = static_cast<long long>(gTimerMs) * 1000000;
  const long long from = monotonicNowNs() + delayNs;
  const itimerval timer = {{0, 0}, {gTimerMs / 1000, (gTimerMs % 1000) * 1000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  const long long to = monotonicNowNs() + delayNs;
  (void)!write(3, "timer from=", 11);
  writeDecimal(3, from);
  (void)!write(3, " t=", 3);
  writeDecimal(3, to);
  (void)!write(3, "\n", 1);
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
}

// How long after the timer's moment a held run goes on: time for the
// kernel to have made the signal pending.
constexpr int64_t kHeldPastTheTimerNs = 5 * 1000000;

Launch launchOf(const Row& row, const Action& action, int timerMs) {
  Launch launch = tool(kRecordedTool, action.args);
  launch.trace = true;
  launch.resumeWhenStopped = true;
  gDisposition = row.disposition;
  gSignal = row.signal;
  gTimerMs = timerMs;
  launch.inChild = ignoringOrBlockingOne;
  switch (row.sending) {
    case Sending::kStandInAtFirstPost:
      launch.environment.push_back("KEYPRESS_RECORDING_SIGNAL=" + std::to_string(row.signal));
      break;
    case Sending::kTestAtFirstPost:
    case Sending::kTestAtPermission:
      launch.interruption.signal = row.signal;
      launch.interruption.afterLine = row.sending == Sending::kTestAtFirstPost ? "post" : "preflight";
      break;
    case Sending::kTimerWhileHeld:
      launch.hold.afterPost = 0;
      launch.hold.untilLine = "timer";
      launch.hold.marginNs = kHeldPastTheTimerNs;
      [[fallthrough]];
    case Sending::kTimer:
      launch.inChild = armingATimer;
      break;
  }
  return launch;
}

// What one run showed, for the figures and the rounds.
struct Outcome {
  bool began = false;     // at least one post
  bool midChord = false;  // the signal left after the first post, before the last
  bool cut = false;       // began and not whole
  bool ended = false;     // ended by the signal
  bool stoppedAfterTheChord = false;
};

// Runs `action` once as `row` says and checks what every such run must show.
Outcome runOnce(const Row& row, const Action& action, int timerMs) {
  const Ending ending = run(launchOf(row, action, timerMs));
  SCOPED_TRACE("trace:\n" + ending.trace);
  const std::vector<TraceLine> lines = parseTrace(ending.trace);
  const std::vector<TraceLine> posts = linesOf(lines, "post");
  Outcome outcome;
  outcome.began = !posts.empty();

  const std::string breach = wholeActionBreach(ending.trace, action);
  if (outcome.began || !mayEndUnbegun(row)) {
    outcome.cut = !breach.empty();
    EXPECT_EQ(breach, "") << describe(ending);
  }
  EXPECT_EQ(ending.err, "");
  if (row.sending == Sending::kTestAtFirstPost || row.sending == Sending::kTestAtPermission) {
    EXPECT_NE(ending.interruptedAt, 0) << "no line to send the signal on";
  }

  // When the signal left, at the earliest and at the latest: the stand-in's
  // right at the first post, a timer's within the window its line gives.
  int64_t sentFrom = ending.interruptedAt;
  int64_t sentBy = ending.interruptedAt;
  if (row.sending == Sending::kTimer || row.sending == Sending::kTimerWhileHeld) {
    const bool timerLine = !lines.empty() && lines[0].kind == "timer" &&
                           lines[0].field.count("from") != 0 && lines[0].field.count("t") != 0;
    EXPECT_TRUE(timerLine) << "no timer line first";
    sentFrom = timerLine ? lines[0].field.at("from") : 0;
    sentBy = timerLine ? lines[0].field.at("t") : 0;
  } else if (row.sending == Sending::kStandInAtFirstPost && outcome.began) {
    sentFrom = sentBy = posts.front().field.at("t");
  }
  const bool whole = posts.size() == action.posts;
  // Too late to matter when it may have left after the last post.
  const bool late = whole && (sentBy == 0 || sentBy >= posts.back().field.at("t"));
  outcome.midChord = outcome.began && sentFrom >= posts.front().field.at("t") && !late;

  if (row.disposition != Disposition::kDefault) {
    // Neither ended nor stopped: the run posts its chord and exits 0.
    EXPECT_EQ(describe(ending), "exited with status 0");
    EXPECT_EQ(ending.stoppedBy, 0);
  } else if (row.stops) {
    // Stopped only once every post and release was made; let go, it ends
    // as a run that posted.
    EXPECT_EQ(ending.stoppedBy, row.signal) << "never stopped";
    EXPECT_EQ(ending.traceWhenStopped, ending.trace) << "stopped before the chord was whole";
    EXPECT_EQ(describe(ending), "exited with status 0");
    outcome.stoppedAfterTheChord =
        ending.stoppedBy == row.signal && ending.traceWhenStopped == ending.trace;
  } else if (row.sending == Sending::kStandInAtFirstPost) {
    EXPECT_EQ(ending.signal, row.signal) << describe(ending);
  } else if (row.sending == Sending::kTimer || row.sending == Sending::kTimerWhileHeld) {
    // A timer that fires after the last post may find the run ended.
    EXPECT_TRUE(ending.signal == SIGALRM || (late && describe(ending) == "exited with status 0"))
        << describe(ending);
  } else {
    EXPECT_TRUE(endedAsSignalled(row.signal, late, ending.signal, ending.exitCode))
        << describe(ending);
  }
  if (!row.stops) {
    EXPECT_EQ(ending.stoppedBy, 0) << "stopped by a signal that ends";
  }
  outcome.ended = ending.signal == row.signal;
  return outcome;
}

// How often a signal from another process is sent again when it left too
// late to land mid-chord (a loaded machine), and the timers a held run
// tries when the timer fired before its first post (a slower start).
constexpr int kAttemptsAtFirstPost = 10;
const int kHeldTimersMs[] = {20, 80, 320, 1280, 5120};

TEST(HeldSignalsInTheBinary, ASignalDuringAChordLeavesItWholeOrUnbegun) {
  const std::vector<Row> table = signalDuringAChordTable();
  const bool underALauncher = !launcherWords("KEYPRESS_TEST_LAUNCHER").empty();
  int endingRuns = 0, ended = 0, stoppedAfterTheChord = 0, endingCut = 0;
  int timerRuns = 0, timerMidChordInAll = 0, timerCut = 0;
  int otherRuns = 0, otherMidChord = 0, otherCut = 0;
  std::string cannotJudge;
  for (const Action& action : actions()) {
    int timerMidChord = 0;
    bool heldTimerJudged = true;
    for (const Row& row : table) {
      if (!rowTakes(row, action)) continue;
      if (underALauncher && !rowRunsUnderTheLauncher(row)) continue;
      const bool timer = row.sending == Sending::kTimer || row.sending == Sending::kTimerWhileHeld;
      if (row.sending == Sending::kTestAtFirstPost) {
        // On a loaded machine the signal may leave after the last post;
        // then it is sent again. Every attempt must be whole all the same.
        bool midChord = false;
        for (int attempt = 0; attempt < kAttemptsAtFirstPost && !midChord; ++attempt) {
          SCOPED_TRACE(rowText(row, action, 0) + ", attempt " + std::to_string(attempt + 1));
          const Outcome outcome = runOnce(row, action, 0);
          midChord = outcome.midChord;
          ++otherRuns;
          otherCut += outcome.cut ? 1 : 0;
        }
        otherMidChord += midChord ? 1 : 0;
        EXPECT_TRUE(midChord) << rowText(row, action, 0) << ": in " << kAttemptsAtFirstPost
                              << " attempts the signal never left before the last post";
      } else if (row.sending == Sending::kTimerWhileHeld) {
        // Held after its first post until the timer has fired, the run
        // meets it mid-chord, unless it started so slowly that the timer
        // fired first: then a longer timer.
        bool began = false;
        for (const int ms : kHeldTimersMs) {
          SCOPED_TRACE(rowText(row, action, ms));
          const Outcome outcome = runOnce(row, action, ms);
          ++timerRuns;
          timerCut += outcome.cut ? 1 : 0;
          timerMidChord += outcome.midChord ? 1 : 0;
          began = outcome.began;
          if (began) break;
        }
        heldTimerJudged = began;
      } else {
        SCOPED_TRACE(rowText(row, action, row.timerMs));
        const Outcome outcome = runOnce(row, action, row.timerMs);
        if (timer) {
          ++timerRuns;
          timerCut += outcome.cut ? 1 : 0;
          timerMidChord += outcome.midChord ? 1 : 0;
        } else if (row.disposition == Disposition::kDefault &&
                   row.sending == Sending::kStandInAtFirstPost) {
          ++endingRuns;
          endingCut += outcome.cut ? 1 : 0;
          ended += outcome.ended ? 1 : 0;
          stoppedAfterTheChord += outcome.stoppedAfterTheChord ? 1 : 0;
        } else {
          ++otherRuns;
          otherCut += outcome.cut ? 1 : 0;
          otherMidChord += outcome.midChord ? 1 : 0;
        }
      }
    }
    // A chord of one post leaves the timer no middle to fall in; under a
    // launcher no timer runs.
    if (action.posts > 1 && timerMidChord == 0 && !underALauncher) {
      if (heldTimerJudged) {
        ADD_FAILURE() << actionText(action) << ": the timer never fired mid-chord";
      } else {
        cannotJudge += actionText(action) + ": even a timer of " +
                       std::to_string(kHeldTimersMs[std::size(kHeldTimersMs) - 1]) +
                       " ms fired before the first post; ";
      }
    }
    timerMidChordInAll += timerMidChord;
  }
  printf("[ figures  ] signals held by the binary: %zu signals x %zu actions = %d runs, "
         "each signalled right after the first post; %d ended by the signal and %d "
         "stopped by it, each only after the whole chord; chords cut: %d\n",
         endingOrStoppingSignals().size(), actions().size(), endingRuns, ended,
         stoppedAfterTheChord, endingCut);
  printf("[ figures  ] interval timer inherited across exec: %d runs, %d fired mid-chord; "
         "chords cut: %d\n",
         timerRuns, timerMidChordInAll, timerCut);
  printf("[ figures  ] signals from another process, or ignored or blocked by the caller: "
         "%d runs, %d mid-chord; chords cut: %d\n",
         otherRuns, otherMidChord, otherCut);
  if (!cannotJudge.empty()) {
    GTEST_SKIP() << "this machine starts the tool too slowly to judge a timer mid-chord: "
                 << cannotJudge;
  }
}

}  // namespace
}  // namespace keypress_test
