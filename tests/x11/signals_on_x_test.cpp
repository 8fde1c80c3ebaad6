// Every signal that would end or stop the shipped tool, sent at a random
// moment of a run on a real X server, and a caller's interval timer
// inherited across exec: what the server processed is the action's whole
// chord or nothing of it, every press has its release, and nothing is left
// down, not even while a stop signal holds the tool. The chord is whatever
// the tool posts uninterrupted, so that these tests judge the hold and not
// the keys the backend chooses.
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
    keypress_test::ChildSpec plan = toolSpec(args, display());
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
      const size_t seen = observer_.waitForCount(whole.events, 100);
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

TEST_F(SignalsOnX, EverySignalAtARandomMomentLeavesTheChordWholeOrUnbegun) {
  const unsigned seed = static_cast<unsigned>(nowMs());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<EndingSignal> rows = keypress_test::endingOrStoppingSignals();
  int runs = 0, cut = 0, leftDown = 0, heldMidChord = 0, stoppedWhole = 0, rounds = 0;
  for (; rounds < kMaxRounds && heldMidChord == 0; ++rounds) {
    for (const Action& action : keypress_test::actions()) {
      const Args& args = action.args;
      const Chord whole = wholeChord(args);
      const size_t count = whole.events;
      ASSERT_GT(count, 0u) << argsText(args);
      for (const EndingSignal& row : rows) {
        // Half the moments are counted in events processed (only a chord of
        // several events has a middle), the others in time from the start.
        Moment moment;
        if (count > 1 && random() % 2 == 0) {
          moment.afterEvents = 1 + random() % (count - 1);
        } else {
          moment.afterMs = static_cast<int>(random() % 60);
        }
        SCOPED_TRACE(argsText(args) + ", SIG" + row.name + " after " +
                     (moment.afterEvents > 0 ? std::to_string(moment.afterEvents) + " events"
                                             : std::to_string(moment.afterMs) + " ms"));
        const Outcome outcome =
            runOnce(args, row, moment, keypress_test::atDefaultInGroupOfItsOwn, whole);
        ++runs;
        cut += outcome.breach.find("cut") != std::string::npos ? 1 : 0;
        leftDown += outcome.breach.find("down") != std::string::npos ? 1 : 0;
        EXPECT_EQ(outcome.breach, "") << describe(outcome.ending);
        const bool isWhole = outcome.arrived == whole.text;
        if (row.stops) {
          // Stopped or not, continued it posts its chord and exits 0.
          EXPECT_EQ(describe(outcome.ending), "exited with status 0");
          stoppedWhole += outcome.stopped ? 1 : 0;
        } else {
          EXPECT_TRUE(keypress_test::endedAsSignalled(row.signal, isWhole, outcome.ending.signal,
                                                      outcome.ending.exitCode))
              << describe(outcome.ending);
        }
        const bool midChord = outcome.seenAtSignal > 0 && outcome.seenAtSignal < count;
        heldMidChord += midChord && isWhole &&
                                (outcome.stopped || outcome.ending.signal == row.signal)
                            ? 1
                            : 0;
      }
    }
  }
  printf("[ figures  ] signals on X: %zu signals x %zu actions x %d rounds = %d runs at random "
         "moments, %d signalled mid-chord and held, %d stopped (checked while stopped); "
         "chords cut: %d, runs that left something down: %d\n",
         rows.size(), keypress_test::actions().size(), rounds, runs, heldMidChord, stoppedWhole,
         cut, leftDown);
  if (heldMidChord == 0) {
    GTEST_SKIP() << "in " << kMaxRounds << " rounds no signal arrived in the middle of a chord: "
                 << "this machine is too slow or too loaded to judge the hold";
  }
}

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

TEST_F(SignalsOnX, AnIntervalTimerInheritedAcrossExecLeavesTheChordWholeOrUnbegun) {
  const EndingSignal alarm = {SIGALRM, "ALRM", false};
  int runs = 0, cut = 0, wholeThenEnded = 0, unbegun = 0, rounds = 0;
  for (; rounds < kMaxRounds && wholeThenEnded == 0; ++rounds) {
    for (const Action& action : keypress_test::actions()) {
      const Args& args = action.args;
      const Chord whole = wholeChord(args);
      for (const int delayMs : timerDelaysMs(whole)) {
        SCOPED_TRACE(argsText(args) + ", a timer of " + std::to_string(delayMs) + " ms");
        gTimerMs = delayMs;
        // The timer is the signal: nothing is sent.
        const Outcome outcome = runOnce(args, {0, "", false}, {}, armingATimer, whole);
        ++runs;
        cut += outcome.breach.find("cut") != std::string::npos ? 1 : 0;
        EXPECT_EQ(outcome.breach, "") << describe(outcome.ending);
        const bool isWhole = outcome.arrived == whole.text;
        EXPECT_TRUE(keypress_test::endedAsSignalled(alarm.signal, isWhole, outcome.ending.signal,
                                                    outcome.ending.exitCode))
            << describe(outcome.ending);
        wholeThenEnded += isWhole && outcome.ending.signal == SIGALRM ? 1 : 0;
        unbegun += outcome.events == 0 ? 1 : 0;
      }
    }
  }
  printf("[ figures  ] interval timer inherited across exec, on X: %d runs in %d rounds; the "
         "timer ended %d before the chord began and %d after it was whole; chords cut: %d\n",
         runs, rounds, unbegun, wholeThenEnded, cut);
  // Unless some timers fired while the tool ran, the sweep proved little.
  if (wholeThenEnded == 0) {
    GTEST_SKIP() << "in " << kMaxRounds << " rounds no timer fired after the chord began: "
                 << "this machine is too slow or too loaded to judge the hold";
  }
}

}  // namespace
}  // namespace x11_test
