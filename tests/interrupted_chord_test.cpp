// Chords that hold Command down, interrupted by signals spread out over
// every moment of a run, hundreds at a time: once its first post is out a
// chord completes, with its pauses, before the signal takes effect; it is
// never cut in half, and never leaves a key down. (Each kind of signal at
// each chosen moment: held_signals_process_test.cpp.)
#include <signal.h>
#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recording_trace.h"
#include "test_vocabulary.h"
#include "tool_process.h"

namespace keypress_test {
namespace {

// The actions that hold a key down: a chord to cut.
std::vector<Action> chords() {
  std::vector<Action> found;
  for (const Action& action : actions()) {
    if (!action.chord.empty()) found.push_back(action);
  }
  return found;
}

// Whether the signal came too late to matter: the chord was whole, and the
// signal never sent or sent after its last post.
bool cameTooLate(const Ending& ending, const std::vector<TraceLine>& posts, const Action& chord) {
  return posts.size() == chord.posts &&
         (ending.interruptedAt == 0 || ending.interruptedAt >= posts.back().field.at("t"));
}

// Hundreds of launches, each sent one signal at a moment of its own: one in
// four during start-up, the rest from the permission query to beyond the
// last post.
std::vector<Launch> spreadOutLaunches(const std::vector<Action>& chordActions, int runs) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  const int combinations = static_cast<int>(chordActions.size()) * 3;
  const int perCombination = runs / combinations;
  std::vector<Launch> launches;
  for (int i = 0; i < runs; ++i) {
    const Action& chord = chordActions[static_cast<size_t>(i) % chordActions.size()];
    Launch launch = tool(kRecordedTool, chord.args);
    launch.trace = true;
    launch.interruption.signal = signals[(i / 2) % 3];
    const int slot = i / combinations;  // this run's place among its kind
    const double place = (slot + 0.5) / perCombination;
    if (slot % 4 == 0) {
      launch.interruption.delayNs = static_cast<int64_t>(place * 3e6);
    } else {
      const double span = static_cast<double>(chord.posts - 1) * kMinPauseNs;
      // Under a launcher (valgrind) creating the events takes longer than
      // the whole chord: counted from the first post, the moments still
      // fall mostly mid-chord.
      launch.interruption.afterLine = testLauncher().empty() ? "preflight" : "post";
      launch.interruption.delayNs = static_cast<int64_t>(place * 1.2 * span);
    }
    launches.push_back(launch);
  }
  return launches;
}

// Runs every launch, eight at a time: their pauses are sleeps, so a batch
// costs little more than one run.
std::vector<Ending> runInParallel(const std::vector<Launch>& launches) {
  constexpr int kParallel = 8;
  std::vector<Ending> endings(launches.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kParallel; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < launches.size();) endings[i] = run(launches[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return endings;
}

bool leavesAKeyDown(const std::vector<TraceLine>& posts) {
  std::map<long long, int> held;  // key code: downs posted less ups posted
  for (const TraceLine& post : posts) held[post.field.at("key")] += post.field.at("down") ? 1 : -1;
  for (const auto& [key, count] : held) {
    if (count > 0) return true;
  }
  return false;
}

TEST(InterruptedChord, SpreadOutSignalsNeverCutAChordOrLeaveAKeyDown) {
  // Under a launcher (valgrind) each run costs a good part of a second, so
  // fewer are made in a round. How many signals land mid-chord depends on the
  // machine's load; a round that landed too few is followed by another, up
  // to a few, so that a busy machine proves as much as an idle one.
  const std::vector<Action> chordActions = chords();
  const int runsPerRound = testLauncher().empty() ? 480 : 48;
  const int wantedMidChord = runsPerRound / 10;
  constexpr int kMostRounds = 4;
  int runs = 0, signalled = 0, beforeFirstPost = 0, midChord = 0, lateOrNever = 0;
  int endedBySignal = 0, cutInHalf = 0, leftAKeyDown = 0;
  for (int round = 0; round < kMostRounds && (round == 0 || midChord < wantedMidChord);
       ++round) {
    const std::vector<Launch> launches = spreadOutLaunches(chordActions, runsPerRound);
    const std::vector<Ending> endings = runInParallel(launches);
    runs += static_cast<int>(launches.size());
    for (size_t i = 0; i < launches.size(); ++i) {
      const Launch& launch = launches[i];
      const Ending& ending = endings[i];
      const Action& chord = chordActions[i % chordActions.size()];
      const int sig = launch.interruption.signal;
      SCOPED_TRACE("round " + std::to_string(round) + ", run " + std::to_string(i) + ": " +
                   ::testing::PrintToString(launch.argv) + ", " + strsignal(sig) + " " +
                   std::to_string(launch.interruption.delayNs) + " ns after " +
                   (launch.interruption.afterLine.empty() ? "the start"
                                                          : launch.interruption.afterLine) +
                   "\ntrace:\n" + ending.trace);
      const std::vector<TraceLine> posts = postsIn(ending.trace);
      leftAKeyDown += leavesAKeyDown(posts) ? 1 : 0;
      const bool whole = posts.size() == chord.posts;
      cutInHalf += !posts.empty() && !whole ? 1 : 0;
      EXPECT_TRUE(posts.empty() || whole) << posts.size() << " posts";
      if (whole) {
        EXPECT_EQ(wholeActionBreach(ending.trace, chord), "");
      }
      EXPECT_EQ(ending.err, "");
      EXPECT_EQ(ending.out, "");

      const int64_t sent = ending.interruptedAt;
      const bool late = cameTooLate(ending, posts, chord);
      signalled += sent != 0 ? 1 : 0;
      endedBySignal += ending.signal == sig ? 1 : 0;
      if (late) {
        ++lateOrNever;
      } else {
        ++(posts.empty() || sent < posts.front().field.at("t") ? beforeFirstPost : midChord);
      }
      EXPECT_TRUE(endedAsSignalled(sig, late, ending.signal, ending.exitCode)) << describe(ending);
    }
  }
  EXPECT_EQ(leftAKeyDown, 0);
  // Unless enough signals left mid-chord, the sweep proved little.
  EXPECT_GE(midChord, wantedMidChord) << "too few signals left between the first and the last post";
  printf("[ figures  ] interrupted chords: %d runs, %d signalled while running; the "
         "signal left before the first post in %d, mid-chord in %d, after the last post "
         "or not at all in %d; %d ended by the signal; runs cut in half: %d; runs that "
         "left a key down: %d\n",
         runs, signalled, beforeFirstPost, midChord, lateOrNever, endedBySignal, cutInHalf,
         leftAKeyDown);
}

}  // namespace
}  // namespace keypress_test
