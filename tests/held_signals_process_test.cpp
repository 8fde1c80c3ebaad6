// The binary's hold on signals, as a caller's process meets it: what an
// in-process test cannot show. Dispositions, masks and timers the caller
// leaves behind cross exec; a stop signal really stops the process; and the
// binary's own entry, not a test's call, sets up the hold. Each run is
// keypress-recorded, whose stand-in sends the signal right after the first
// post (KEYPRESS_RECORDING_SIGNAL).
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

struct Action {
  Args args;
  size_t posts;
  size_t releases;  // every event, then the source
};

const Action kActions[] = {
    {{"paste"}, 4, 5},
    {{"key", "c", "cmd"}, 2, 3},
    {{"scroll", "0", "-3"}, 1, 2},
};

std::string actionText(const Action& action) {
  std::string text;
  for (const std::string& word : action.args) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What the hooks below read in the child: set before each start, and
// copied into the child by fork.
int gIgnoredSignal = 0;
int gBlockedSignal = 0;
int gTimerMs = 0;

void ignoringOrBlockingOne() {
  atDefaultInGroupOfItsOwn();
  if (gIgnoredSignal != 0) signal(gIgnoredSignal, SIG_IGN);
  if (gBlockedSignal != 0) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, gBlockedSignal);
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

// Arms a one-shot ITIMER_REAL of gTimerMs, as a caller might just before
// exec, and writes to the trace, first, the moment it will fire:
// "timer t=<monotonic ns>".
void armingATimer() {
  atDefaultInGroupOfItsOwn();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const itimerval timer = {{0, 0}, {gTimerMs / 1000, (gTimerMs % 1000) * 1000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
  (void)!write(3, "timer t=", 8);
  writeDecimal(3, (static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec) +
                      static_cast<long long>(gTimerMs) * 1000000);
  (void)!write(3, "\n", 1);
}

Launch tracedRun(const Action& action, void (*inChild)()) {
  Launch launch = tool(kRecordedTool, action.args);
  launch.trace = true;
  launch.inChild = inChild;
  return launch;
}

// "" when `trace` shows the action's every post and then every release,
// each object once; otherwise what is missing.
std::string wholeChordBreach(const std::string& trace, const Action& action) {
  const std::vector<TraceLine> lines = parseTrace(trace);
  const size_t posts = linesOf(lines, "post").size();
  const size_t releases = linesOf(lines, "release").size();
  if (posts != action.posts || releases != action.releases) {
    return std::to_string(posts) + " posts and " + std::to_string(releases) +
           " releases, expected " + std::to_string(action.posts) + " and " +
           std::to_string(action.releases);
  }
  return traceOwnershipBreach(trace);
}

TEST(HeldSignalsInTheBinary, EverySignalAfterTheFirstPostWaitsForTheWholeChord) {
  const std::vector<EndingSignal> rows = endingOrStoppingSignals();
  int runs = 0, ended = 0, stoppedAfterTheChord = 0, cut = 0;
  for (const EndingSignal& row : rows) {
    for (const Action& action : kActions) {
      SCOPED_TRACE(std::string("SIG") + row.name + " during " + actionText(action));
      Launch launch = tracedRun(action, atDefaultInGroupOfItsOwn);
      launch.environment.push_back("KEYPRESS_RECORDING_SIGNAL=" + std::to_string(row.signal));
      launch.resumeWhenStopped = row.stops;
      const Ending ending = run(launch);
      SCOPED_TRACE("trace:\n" + ending.trace);
      ++runs;
      const std::string breach = wholeChordBreach(ending.trace, action);
      cut += breach.empty() ? 0 : 1;
      EXPECT_EQ(breach, "");
      EXPECT_EQ(ending.err, "");
      if (row.stops) {
        // Stopped only once every post and release was made; let go, it
        // ends as a run that posted.
        EXPECT_EQ(ending.stoppedBy, row.signal) << "never stopped";
        EXPECT_EQ(ending.traceWhenStopped, ending.trace) << "stopped before the chord was whole";
        EXPECT_EQ(describe(ending), "exited with status 0");
        stoppedAfterTheChord +=
            ending.stoppedBy == row.signal && ending.traceWhenStopped == ending.trace ? 1 : 0;
      } else {
        EXPECT_EQ(ending.signal, row.signal) << describe(ending);
        ended += ending.signal == row.signal ? 1 : 0;
      }
    }
  }
  printf("[ figures  ] signals held by the binary: %zu signals x %zu actions = %d runs, "
         "each signalled right after the first post; %d ended by the signal and %d "
         "stopped by it, each only after the whole chord; chords cut: %d\n",
         rows.size(), std::size(kActions), runs, ended, stoppedAfterTheChord, cut);
}

TEST(HeldSignalsInTheBinary, AnIntervalTimerInheritedAcrossExecWaitsForTheWholeChord) {
  // A one-shot timer armed before exec, at moments from before the first
  // post to beyond the last: however it falls, the chord is whole or never
  // began, and the timer's SIGALRM ends the run.
  const int delaysMs[] = {1, 3, 6, 10, 15, 20, 30, 40, 60, 90, 130};
  int midChordInAll = 0, cut = 0;
  for (const Action& action : kActions) {
    int midChord = 0;
    for (const int delayMs : delaysMs) {
      SCOPED_TRACE(actionText(action) + ", timer of " + std::to_string(delayMs) + " ms");
      gTimerMs = delayMs;
      const Ending ending = run(tracedRun(action, armingATimer));
      SCOPED_TRACE("trace:\n" + ending.trace);
      const std::vector<TraceLine> lines = parseTrace(ending.trace);
      const std::vector<TraceLine> posts = linesOf(lines, "post");
      ASSERT_FALSE(lines.empty());
      ASSERT_EQ(lines[0].kind, "timer");
      const long long firesAt = lines[0].field.at("t");
      const std::string breach = posts.empty() ? "" : wholeChordBreach(ending.trace, action);
      cut += breach.empty() ? 0 : 1;
      EXPECT_EQ(breach, "");
      const bool late = posts.size() == action.posts && firesAt > posts.back().field.at("t");
      // A timer that fires after the last post may find the run ended.
      EXPECT_TRUE(ending.signal == SIGALRM || (late && describe(ending) == "exited with status 0"))
          << describe(ending);
      if (!posts.empty() && firesAt > posts.front().field.at("t") && !late) ++midChord;
    }
    // A chord of one post leaves the timer no middle to fall in.
    if (action.posts > 1) {
      EXPECT_GT(midChord, 0) << actionText(action) << ": the timer never fired mid-chord";
    }
    midChordInAll += midChord;
  }
  printf("[ figures  ] interval timer inherited across exec: %zu runs, %d fired mid-chord; "
         "chords cut: %d\n",
         std::size(kActions) * std::size(delaysMs), midChordInAll, cut);
}

TEST(HeldSignalsInTheBinary, ASignalTheCallerIgnoresOrBlocksIsLeftSo) {
  // Ignored or blocked by the caller, and inherited across exec, the signal
  // sent at the first post never takes effect: the run posts its chord and
  // exits 0, neither ended nor stopped.
  std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGUSR1, SIGPIPE, SIGTSTP};
#ifdef SIGRTMIN
  signals.push_back(SIGRTMIN);
#endif
  for (const bool ignored : {true, false}) {
    for (const int sig : signals) {
      for (const Action& action : kActions) {
        SCOPED_TRACE(std::string(strsignal(sig)) + (ignored ? " ignored" : " blocked") +
                     " during " + actionText(action));
        gIgnoredSignal = ignored ? sig : 0;
        gBlockedSignal = ignored ? 0 : sig;
        Launch launch = tracedRun(action, ignoringOrBlockingOne);
        launch.environment.push_back("KEYPRESS_RECORDING_SIGNAL=" + std::to_string(sig));
        launch.resumeWhenStopped = true;
        const Ending ending = run(launch);
        EXPECT_EQ(wholeChordBreach(ending.trace, action), "") << ending.trace;
        EXPECT_EQ(describe(ending), "exited with status 0");
        EXPECT_EQ(ending.stoppedBy, 0);
      }
    }
  }
  gIgnoredSignal = gBlockedSignal = 0;
}

}  // namespace
}  // namespace keypress_test
