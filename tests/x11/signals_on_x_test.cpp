// Signals during a chord on a real X server, in one table: every signal that
// would end or stop the shipped tool at a random moment, SIGTERM, SIGINT and
// SIGHUP at set moments, and a caller's interval timer inherited across
// exec. What the server processed is the action's whole chord or nothing of
// it, every press has its release, and nothing is left down, not even while
// a stop signal holds the tool. The chord is whatever the tool posts
// uninterrupted (checked against the expected chord where a row names one),
// so that these runs judge the hold and not the keys the backend chooses.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tool_fixture.h"

namespace x11_test {
namespace {

using keypress_test::Action;
using keypress_test::EndingSignal;

// A sweep whose events all missed the middle of every chord proved little,
// so it takes another round; a machine too slow or too loaded for any to
// land there in this many says so and skips.
constexpr int kMaxRounds = 6;

// "" when every press in `events` is followed by its own release and no
// key or button goes down twice or up while up; otherwise the first that
// does.
std::string unpairedBreach(const std::vector<DeviceEvent>& events) {
  std::map<std::pair<bool, uint8_t>, bool> down;
  for (const DeviceEvent& event : events) {
    bool& isDown = down[{isKeyEvent(event), event.detail}];
    if (isDown == isPress(event)) {
      return (isDown ? "pressed while down: " : "released while up: ") + transition(event);
    }
    isDown = isPress(event);
  }
  for (const auto& [what, isDown] : down) {
    if (isDown) return "never released: " + std::to_string(what.second);
  }
  return "";
}

// A chord as the server processed it: its transitions written down, how
// many events they are, and when, after the tool started, the first of them
// was seen and the tool ended.
struct Chord {
  std::string text;
  size_t events = 0;
  int64_t firstEventMs = 0;
  int64_t endedMs = 0;
};

int gTimerMs = 0;

// In the child before exec: signals at their default, and a one-shot
// ITIMER_REAL of gTimerMs, as a caller might leave them.
void armingATimer() {
  keypress_test::atDefaultInGroupOfItsOwn();
  const itimerval timer = {{0, 0}, {gTimerMs / 1000, (gTimerMs % 1000) * 1000}};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// When a signal is sent: once the server has processed `afterEvents`
// events of the run, or else `afterMs` after the start.
struct Moment {
  size_t afterEvents = 0;
  int afterMs = 0;
};

struct Outcome {
  ChildEnding ending;
  std::string arrived;     // the transitions the server processed
  size_t events = 0;       // how many
  std::string breach;      // "" when nothing was cut, unpaired or left down
  size_t seenAtSignal = 0; // events processed when the signal was sent
  bool stopped = false;    // the signal stopped the tool
  int64_t firstEventMs = 0;  // an unsignalled run: when its first event was seen
  int64_t endedMs = 0;       // and when it ended
  std::string timeline;      // the events, with the server's times
};

class SignalsOnX : public OnVirtualDisplay {
 protected:
  // The transitions `args` posts when nothing interrupts it.
  Chord wholeChord(const Args& args) {
    const Outcome outcome = runOnce(args, {}, {}, keypress_test::atDefaultInGroupOfItsOwn, {});
    EXPECT_EQ(describe(outcome.ending), "exited with status 0") << outcome.ending.err();
    EXPECT_EQ(outcome.breach, "");
    EXPECT_NE(outcome.events, 0u);
    return {outcome.arrived, outcome.events, outcome.firstEventMs, outcome.endedMs};
  }

  // Runs `args`, sends `row`'s signal (none when its number is 0) at
  // `moment`, and judges what the server processed against `whole`. A run
  // the signal stops is checked while stopped, then continued.
  Outcome runOnce(const Args& args, const EndingSignal& row, const Moment& moment,
                  void (*inChild)(), const Chord& whole) {
    Outcome outcome;
    std::string why;
    if (!observer_.start(&why)) {
      outcome.breach = why;
      return outcome;
    }
    keypress_test::ChildSpec plan = keypress_test::toolSpec(toolOn(display(), args));
    plan.inChild = inChild;
    keypress_test::RunningChild child;
    const int64_t startMs = nowMs();
    if (!keypress_test::processStart(plan, &child, &why)) {
      observer_.stop();
      outcome.breach = why;
      return outcome;
    }
    if (row.signal != 0) {
      if (moment.afterEvents > 0) {
        outcome.seenAtSignal = observer_.waitForCount(moment.afterEvents, kRunTimeoutMs);
      } else if (moment.afterMs > 0) {
        sleepMs(moment.afterMs);
      }
      kill(child.pid(), row.signal);  // not reaped yet: the pid is the child's
    } else if (whole.text.empty() && observer_.waitForCount(1, kRunTimeoutMs) > 0) {
      outcome.firstEventMs = nowMs() - startMs;
    }
    int stopSignal = 0;
    if (row.stops && keypress_test::processWaitForStop(&child, 2000, &stopSignal)) {
      outcome.stopped = true;
      // Stopped, the tool holds nothing down and has posted all of its
      // chord or none of it.
      // Counted once the observer has read all the server processed: a
      // fixed wait could end before a busy machine let it read them.
      if (!observer_.caughtUp()) outcome.breach += "the server did not answer while stopped; ";
      const size_t seen = observer_.waitForCount(whole.events, 0);
      if (seen != 0 && seen != whole.events) {
        outcome.breach += "stopped after " + std::to_string(seen) + " events; ";
      }
      const std::string held = heldDown();
      if (!held.empty()) outcome.breach += "down while stopped:" + held + "; ";
      kill(child.pid(), SIGCONT);
    }
    outcome.ending = keypress_test::processFinish(&child, kRunTimeoutMs);
    outcome.endedMs = nowMs() - startMs;
    const std::vector<DeviceEvent> events = observer_.stop();
    outcome.arrived = transitions(events);
    outcome.timeline = timeline(events);
    outcome.events = events.size();
    if (!whole.text.empty() && outcome.arrived != whole.text && !events.empty()) {
      outcome.breach += "cut: " + outcome.arrived + "; ";
    }
    const std::string unpaired = unpairedBreach(events);
    if (!unpaired.empty()) outcome.breach += unpaired + "; ";
    const std::string held = heldDown();
    if (!held.empty()) outcome.breach += "left down:" + held + "; ";
    if (outcome.ending.hung) outcome.breach += "hung; ";
    if (!outcome.ending.out().empty() || !outcome.ending.err().empty()) {
      outcome.breach += "wrote " + keypress_test::quoted(outcome.ending.out() +
                                                         outcome.ending.err()) + "; ";
    }
    return outcome;
  }
};

// The timer's delays: a few fixed ones, mostly before the chord begins, and
// others spread over the chord as the run just measured unsignalled saw it.
std::vector<int> timerDelaysMs(const Chord& whole) {
  std::vector<int> delays = {1, 4, 8, 12, 18, 25, 35, 50, 70};
  const int64_t first = whole.firstEventMs;
  const int64_t span = std::max<int64_t>(whole.endedMs - first, 1);
  for (int64_t step = 0; step <= 6; ++step) {
    delays.push_back(static_cast<int>(std::max<int64_t>(first + span * step / 6 - 2, 1)));
  }
  return delays;
}

// How a row of the table below signals its runs.
enum class Sending {
  kAtRandomMoments,  // every ending or stopping signal, each at a random moment
  kAtSetMoments,     // SIGTERM, SIGINT and SIGHUP, each at every one of a few set moments
  kByInheritedTimer, // nothing sent: a one-shot interval timer inherited across exec
};

// One run of a row: the signal, and when it is sent (or the timer's delay).
struct Shot {
  std::string what;
  EndingSignal signal;
  Moment moment;
  int timerMs = 0;
};

std::vector<Shot> shotsOf(Sending sending, const Chord& whole, std::mt19937& random) {
  std::vector<Shot> shots;
  switch (sending) {
    case Sending::kAtRandomMoments:
      for (const EndingSignal& row : keypress_test::endingOrStoppingSignals()) {
        // Half the moments are counted in events processed (only a chord of
        // several events has a middle), the others in time from the start.
        Shot shot{"", row, {}, 0};
        if (whole.events > 1 && random() % 2 == 0) {
          shot.moment.afterEvents = 1 + random() % (whole.events - 1);
        } else {
          shot.moment.afterMs = static_cast<int>(random() % 60);
        }
        shot.what = "SIG" + std::string(row.name) + " after " +
                    (shot.moment.afterEvents > 0 ? std::to_string(shot.moment.afterEvents) + " events"
                                                 : std::to_string(shot.moment.afterMs) + " ms");
        shots.push_back(shot);
      }
      break;
    case Sending::kAtSetMoments: {
      const std::pair<const char*, Moment> moments[] = {
          {"at once", {0, 0}},
          {"1 ms in", {0, 1}},
          {"3 ms in", {0, 3}},
          {"6 ms in", {0, 6}},
          {"after the first event", {1, 0}},
          {"after the second event", {2, 0}},
          {"after the third event", {3, 0}},
      };
      const EndingSignal signals[] = {{SIGTERM, "TERM", false}, {SIGINT, "INT", false},
                                      {SIGHUP, "HUP", false}};
      for (const EndingSignal& signal : signals) {
        for (const auto& [what, moment] : moments) {
          shots.push_back({"SIG" + std::string(signal.name) + " " + what, signal, moment, 0});
        }
      }
      break;
    }
    case Sending::kByInheritedTimer:
      for (const int delayMs : timerDelaysMs(whole)) {
        shots.push_back({"a timer of " + std::to_string(delayMs) + " ms", {SIGALRM, "ALRM", false},
                         {}, delayMs});
      }
      break;
  }
  return shots;
}

// A command of a row, with the chord it must post when nothing interrupts it
// ("" where the test takes whatever the unsignalled run posts).
struct Command {
  Args args;
  std::string chord;
};

std::vector<Command> theSuitesActions() {
  std::vector<Command> commands;
  for (const Action& action : keypress_test::actions()) commands.push_back({action.args, ""});
  return commands;
}

// What a group of runs (a row, or a command of a row) counted.
struct Tally {
  int runs = 0, cut = 0, leftDown = 0, heldMidChord = 0, stopped = 0, unbegun = 0;
};

// Every way a signal can meet a run on X, each run judged alike: the server
// processed the chord whole or none of it, every press has its release,
// nothing is left down (nor held while a stop signal holds the tool), the
// tool wrote nothing, and it ended as the signal says: by the signal once
// the chord was whole, or with status 0 when the signal came after its last
// post; a stop signal, continued, lets it post its chord and exit 0.
//
// A row proves something only if some of its runs were signalled after the
// chord began and the chord still came whole: the set moments for each of
// their commands, the other rows over all of theirs. A row or command not
// yet proven takes another round; a machine too slow or too loaded for any
// to land there in kMaxRounds says so and skips.
TEST_F(SignalsOnX, ASignalDuringAChordLeavesItWholeOrUnbegun) {
  struct Row {
    const char* what;
    Sending sending;
    std::vector<Command> commands;
    bool provenPerCommand;
  };
  const std::vector<Row> rows = {
      {"every ending or stopping signal at a random moment", Sending::kAtRandomMoments,
       theSuitesActions(), false},
      {"SIGTERM, SIGINT and SIGHUP at set moments", Sending::kAtSetMoments,
       // Command is Control on X.
       {{{"key", "c", "cmd"}, "37v 54v 54^ 37^"},
        {{"key", "tab", "ctrl,shift"}, "37v 50v 23v 23^ 50^ 37^"},
        {{"paste"}, "37v 55v 55^ 37^"}},
       true},
      {"an interval timer inherited across exec", Sending::kByInheritedTimer, theSuitesActions(),
       false},
  };
  // Under memcheck a run takes seconds: only the set moments run there.
  const bool underALauncher = !keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER").empty();
  const unsigned seed = static_cast<unsigned>(nowMs());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, Tally> tallies;  // by row, then by command of a row proven per command
  std::map<std::string, bool> proven;
  int rounds = 0;
  for (bool allProven = false; rounds < kMaxRounds && !allProven; ++rounds) {
    allProven = true;
    for (const Row& row : rows) {
      if (underALauncher && row.sending != Sending::kAtSetMoments) continue;
      for (const Command& command : row.commands) {
        const std::string group =
            std::string(row.what) + (row.provenPerCommand ? ", " + argsText(command.args) : "");
        if (proven[group]) continue;
        SCOPED_TRACE(std::string(row.what) + ", round " + std::to_string(rounds + 1));
        const Chord whole = wholeChord(command.args);
        ASSERT_GT(whole.events, 0u) << argsText(command.args);
        if (!command.chord.empty()) {
          ASSERT_EQ(whole.text, command.chord) << argsText(command.args);
        }
        Tally& tally = tallies[group];
        for (const Shot& shot : shotsOf(row.sending, whole, random)) {
          SCOPED_TRACE(argsText(command.args) + ", " + shot.what);
          const bool timed = row.sending == Sending::kByInheritedTimer;
          gTimerMs = shot.timerMs;
          // The timer is the signal: nothing is sent.
          const Outcome outcome =
              timed ? runOnce(command.args, {0, "", false}, {}, armingATimer, whole)
                    : runOnce(command.args, shot.signal, shot.moment,
                              keypress_test::atDefaultInGroupOfItsOwn, whole);
          ++tally.runs;
          tally.cut += outcome.breach.find("cut") != std::string::npos ? 1 : 0;
          tally.leftDown += outcome.breach.find("down") != std::string::npos ? 1 : 0;
          EXPECT_EQ(outcome.breach, "") << describe(outcome.ending) << "\n" << outcome.timeline;
          const bool isWhole = outcome.arrived == whole.text;
          const int signal = shot.signal.signal;
          if (shot.signal.stops) {
            EXPECT_EQ(describe(outcome.ending), "exited with status 0");
            tally.stopped += outcome.stopped ? 1 : 0;
          } else {
            EXPECT_TRUE(keypress_test::endedAsSignalled(signal, isWhole, outcome.ending.signal,
                                                        outcome.ending.exitCode))
                << describe(outcome.ending);
          }
          const bool endedOrStoppedByIt = outcome.stopped || outcome.ending.signal == signal;
          const bool midChord = timed || (outcome.seenAtSignal > 0 &&
                                          outcome.seenAtSignal < whole.events);
          tally.heldMidChord += midChord && isWhole && endedOrStoppedByIt ? 1 : 0;
          tally.unbegun += outcome.events == 0 ? 1 : 0;
        }
      }
      for (const Command& command : row.commands) {
        const std::string group =
            std::string(row.what) + (row.provenPerCommand ? ", " + argsText(command.args) : "");
        if (underALauncher && row.sending != Sending::kAtSetMoments) continue;
        proven[group] = tallies[group].heldMidChord > 0;
        allProven = allProven && proven[group];
      }
    }
  }
  std::string unproven;
  for (const auto& [group, tally] : tallies) {
    printf("[ figures  ] signals during a chord on X, %s: %d runs in %d rounds, %d signalled "
           "after the chord began and held, %d stopped (checked while stopped), %d ended before "
           "it began; chords cut: %d, runs that left something down: %d\n",
           group.c_str(), tally.runs, rounds, tally.heldMidChord, tally.stopped, tally.unbegun,
           tally.cut, tally.leftDown);
    if (!proven[group]) unproven += "; " + group;
  }
  if (underALauncher) printf("[ figures  ] under a launcher: the set moments only\n");
  if (!unproven.empty()) {
    GTEST_SKIP() << "in " << kMaxRounds << " rounds no signal arrived in the middle of a chord "
                 << "for" << unproven.substr(1)
                 << ": this machine is too slow or too loaded to judge the hold";
  }
}

}  // namespace
}  // namespace x11_test
