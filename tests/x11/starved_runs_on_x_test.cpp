// The shipped tool started by a caller at the edge of what the system gives
// a process: few descriptors under a low `ulimit -n`, descriptors leaked up
// to the limit, no new process allowed. The X server keeps a killed run's
// keys down, so a run that cannot start its guardian must press nothing;
// at every limit a run either posts its whole chord or posts nothing and
// says why in one line, and a run killed early leaves nothing down.
#include <signal.h>
#include <time.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "starved_surroundings.h"
#include "tool_fixture.h"

namespace x11_test {
namespace {

using keypress_test::Starvation;

constexpr char kTooManyOpenFiles[] = "cannot post events: too many open files\n";
constexpr char kNoGuardianFiles[] =
    "cannot post events: no guardian could be started (too many open files)\n";
constexpr char kNoGuardianProcesses[] =
    "cannot post events: no guardian could be started (no more processes allowed)\n";

// The commands tried, each needing a guardian: a scroll of more than 64
// clicks does, a shorter one does not.
const std::vector<Args> kGuardedCommands = {
    {"paste"}, {"key", "c", "cmd"}, {"key", "a"}, {"scroll", "0", "-100"}};

class StarvedRunsOnX : public ToolOnDisplay {
 protected:
  // What `args` brings the server when nothing is short.
  std::string wholeRun(const Args& args) {
    const ToolRun reference = run(args);
    expectQuietSuccess(reference.ending);
    return transitions(reference.events);
  }

  // Whether the tool gets as far as its own code so starved: the usage line,
  // status 2. Below that the dynamic loader itself fails, which is no run.
  bool toolStarts(const Starvation& starvation) {
    keypress_test::RunningChild child;
    std::string why;
    ToolSurroundings surroundings;
    surroundings.starvation = starvation;
    if (!startTool({}, display(), &child, &why, surroundings)) return false;
    return keypress_test::processFinish(&child, kRunTimeoutMs).exitCode == 2;
  }

  // Runs `args` so starved: status 0 with every event of the whole run, or
  // status 1 with one of `lines` and nothing posted. Returns the line.
  std::string expectWholeOrNothing(const Args& args, const Starvation& starvation,
                                   const std::string& whole,
                                   const std::set<std::string>& lines) {
    ToolSurroundings surroundings;
    surroundings.starvation = starvation;
    const ToolRun result = run(args, nullptr, EventObserver::Copies::kRecordedAndDelivered,
                               surroundings);
    if (result.ending.exitCode == 0) {
      expectQuietSuccess(result.ending);
      EXPECT_EQ(transitions(result.events), whole);
    } else {
      EXPECT_EQ(describe(result.ending), "exited with status 1");
      EXPECT_EQ(lines.count(result.ending.err()), 1u) << result.ending.err();
      EXPECT_EQ(transitions(result.events), "(nothing)");
    }
    EXPECT_EQ(heldDown(), "");
    return result.ending.err();
  }

  // A paste so starved, killed with SIGKILL at a random moment of its first
  // 60 ms: nothing is left down.
  void expectAKilledPasteLeavesNothingDown(const Starvation& starvation, std::mt19937* random) {
    const int atUs = std::uniform_int_distribution<int>(0, 60000)(*random);
    SCOPED_TRACE("killed " + std::to_string(atUs) + " us in");
    keypress_test::RunningChild child;
    std::string why;
    ToolSurroundings surroundings;
    surroundings.starvation = starvation;
    ASSERT_TRUE(startTool({"paste"}, display(), &child, &why, surroundings)) << why;
    timespec pause = {0, static_cast<long>(atUs) * 1000};
    nanosleep(&pause, nullptr);
    kill(child.pid(), SIGKILL);
    ASSERT_FALSE(keypress_test::processFinish(&child, kRunTimeoutMs).hung);
    EXPECT_EQ(heldDownOnceSettled(observer_), "");
  }
};

// `ulimit -u` at its limit: every run that needs a guardian refuses before
// its first press, naming the cause; a short scroll, which needs none,
// posts.
TEST_F(StarvedRunsOnX, WithNoNewProcessAllowedARunThatNeedsAGuardianPressesNothing) {
  std::string why;
  if (!keypress_test::canRefuseNewProcesses(&why)) GTEST_SKIP() << why;
  Starvation noProcess;
  noProcess.processesRefused = true;
  for (const Args& args : kGuardedCommands) {
    SCOPED_TRACE(argsText(args));
    ToolSurroundings surroundings;
    surroundings.starvation = noProcess;
    const ToolRun result = run(args, nullptr, EventObserver::Copies::kRecordedAndDelivered,
                               surroundings);
    EXPECT_EQ(describe(result.ending), "exited with status 1");
    EXPECT_EQ(result.ending.err(), kNoGuardianProcesses);
    EXPECT_EQ(transitions(result.events), "(nothing)");
    EXPECT_EQ(heldDown(), "");
  }
  const std::string shortScroll = wholeRun({"scroll", "0", "-3"});
  ToolSurroundings surroundings;
  surroundings.starvation = noProcess;
  const ToolRun result = run({"scroll", "0", "-3"}, nullptr,
                             EventObserver::Copies::kRecordedAndDelivered, surroundings);
  expectQuietSuccess(result.ending);
  EXPECT_EQ(transitions(result.events), shortScroll);
}

// `ulimit -n` from the lowest limit the tool starts under up: each run
// posts whole or nothing; the lowest limits are refused for the socket
// (too many open files), the next for the guardian's pipe, and a limit
// with room for both posts. Killed early, no run leaves a key down.
TEST_F(StarvedRunsOnX, AtEveryLowLimitOfOpenFilesARunPostsWholeOrNothing) {
  std::vector<std::string> wholes;
  for (const Args& args : kGuardedCommands) wholes.push_back(wholeRun(args));
  std::mt19937 random(std::random_device{}());
  std::set<std::string> seen;
  int limitsTried = 0;
  for (rlim_t limit = 3; limit <= 12; ++limit) {
    Starvation starvation;
    starvation.openFiles = limit;
    if (!toolStarts(starvation)) continue;
    ++limitsTried;
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    for (size_t i = 0; i < kGuardedCommands.size(); ++i) {
      SCOPED_TRACE(argsText(kGuardedCommands[i]));
      seen.insert(expectWholeOrNothing(kGuardedCommands[i], starvation, wholes[i],
                                       {kTooManyOpenFiles, kNoGuardianFiles}));
    }
    expectAKilledPasteLeavesNothingDown(starvation, &random);
  }
  ASSERT_GT(limitsTried, 0) << "the tool started under no limit up to 12";
  EXPECT_EQ(seen, (std::set<std::string>{kTooManyOpenFiles, kNoGuardianFiles, ""}))
      << "the limits tried did not reach every outcome";
}

// A caller that leaks descriptors up to the usual limit of 1024: the same
// at each of the last few free descriptors.
TEST_F(StarvedRunsOnX, ACallerLeakingDescriptorsUpToItsLimitGetsWholeRunsOrNone) {
  std::vector<std::string> wholes;
  for (const Args& args : kGuardedCommands) wholes.push_back(wholeRun(args));
  std::mt19937 random(std::random_device{}());
  std::set<std::string> seen;
  for (int free = 1; free <= 8; ++free) {
    Starvation starvation;
    starvation.openFiles = 1024;
    starvation.openDescriptors = 1024 - free;
    if (!toolStarts(starvation)) continue;
    SCOPED_TRACE(std::to_string(free) + " descriptors free of 1024");
    for (size_t i = 0; i < kGuardedCommands.size(); ++i) {
      SCOPED_TRACE(argsText(kGuardedCommands[i]));
      seen.insert(expectWholeOrNothing(kGuardedCommands[i], starvation, wholes[i],
                                       {kTooManyOpenFiles, kNoGuardianFiles}));
    }
    expectAKilledPasteLeavesNothingDown(starvation, &random);
  }
  EXPECT_EQ(seen.count(kNoGuardianFiles), 1u) << "no run was refused its guardian";
  EXPECT_EQ(seen.count(""), 1u) << "no run posted";
}

}  // namespace
}  // namespace x11_test
