// Runs on one display take turns: many at once each arrive whole, with
// exactly their own modifiers; a run that never gets its turn says so; and
// a run killed while it has the turn does not keep the next one waiting.
#include <signal.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "tool_fixture.h"
#include "x_connection.h"

namespace x11_test {
namespace {

const std::string kBusy =
    "cannot post events: another run kept the X display busy for 2 seconds\n";
constexpr char kTurnName[] = "_DULVIX_KEYPRESS_TURN";

class Turns : public ToolOnDisplay {};

struct Chord {
  Args args;
  // As the server numbers the keys (evdev key code + 8).
  std::vector<std::string> transitions;
};

const std::vector<Chord> kChords = {
    {{"key", "a", "shift"}, {"50v", "38v", "38^", "50^"}},
    {{"key", "b"}, {"56v", "56^"}},
    {{"paste"}, {"37v", "55v", "55^", "37^"}},
    {{"key", "c", "cmd"}, {"37v", "54v", "54^", "37^"}},
    {{"key", "tab", "ctrl,shift"}, {"37v", "50v", "23v", "23^", "50^", "37^"}},
};

// How many times each chord arrives whole, in turn, in `events`; -1 when
// the events are not a sequence of whole chords.
std::vector<int> wholeChordsIn(const std::vector<DeviceEvent>& events) {
  std::vector<int> counts(kChords.size(), 0);
  size_t at = 0;
  while (at < events.size()) {
    bool matched = false;
    for (size_t c = 0; c < kChords.size() && !matched; ++c) {
      const std::vector<std::string>& whole = kChords[c].transitions;
      if (at + whole.size() > events.size()) continue;
      matched = true;
      for (size_t i = 0; i < whole.size() && matched; ++i) {
        matched = transition(events[at + i]) == whole[i];
      }
      if (matched) {
        ++counts[c];
        at += whole.size();
      }
    }
    if (!matched) return {};
  }
  return counts;
}

// Twenty runs at once take about a second of turns on a quiet machine. On a
// machine so loaded that the last of them waits out the turn's 2 seconds,
// that run refuses as promised ("busy", status 1, nothing posted): the
// round then shows that much and no more, and another is taken. A round
// in which fewer than half the runs got their turn is no slowness: a turn
// that is never given back serves one run.
TEST_F(Turns, TwentyRunsAtOnceEachArriveWholeInTurn) {
  constexpr int kRunsAtOnce = 20, kRounds = 8, kMostRounds = 16;
  std::string why;
  int judged = 0;  // rounds in which every run got its turn
  for (int round = 0; round < kMostRounds && judged < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(observer_.start(&why)) << why;
    std::vector<std::unique_ptr<keypress_test::RunningChild>> runs;
    std::vector<size_t> chordOf;
    for (int i = 0; i < kRunsAtOnce; ++i) {
      chordOf.push_back(static_cast<size_t>(i + round) % kChords.size());
      runs.push_back(std::make_unique<keypress_test::RunningChild>());
      ASSERT_TRUE(startTool(kChords[chordOf.back()].args, display(), runs.back().get(), &why))
          << why;
    }
    std::vector<int> posted(kChords.size(), 0);
    int busy = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const ChildEnding ending = keypress_test::processFinish(runs[i].get(), kRunTimeoutMs);
      if (describe(ending) == "exited with status 1" && ending.err() == kBusy) {
        ++busy;  // posted nothing: checked with the chords below
        continue;
      }
      expectQuietSuccess(ending);
      ++posted[chordOf[i]];
    }
    const std::vector<DeviceEvent> events = observer_.stop();
    EXPECT_EQ(wholeChordsIn(events), posted) << timeline(events);
    EXPECT_EQ(heldDown(), "");
    EXPECT_LE(busy, kRunsAtOnce / 2) << "runs that never got their turn";
    if (busy == 0) ++judged;
  }
  if (judged < kRounds) {
    GTEST_SKIP() << "this machine is too slow to judge twenty runs at once: in " << kMostRounds
                 << " rounds, only " << judged << " let every run have its turn within 2 s";
  }
}

// A client of the test's own that holds the turn until it is closed.
class TurnHolder {
 public:
  bool take(const std::string& display, std::string* why) {
    connection_ = connectTo(display, why);
    if (connection_ == nullptr) return false;
    auto* atom = static_cast<xcb_intern_atom_reply_t*>(replyWithin(
        connection_, xcb_intern_atom(connection_, 0, sizeof kTurnName - 1, kTurnName).sequence,
        kAnswerMs));
    if (atom == nullptr) {
      *why = "the server did not name the turn";
      return false;
    }
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, 0, window, firstRoot(connection_), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
    auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(replyWithin(
        connection_, xcb_get_selection_owner(connection_, atom->atom).sequence, kAnswerMs));
    const bool ours = owner != nullptr && owner->owner == window;
    if (!ours) *why = "the turn is not the holder's";
    free(owner);
    free(atom);
    return ours;
  }
  void close() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
  }
  ~TurnHolder() { close(); }

 private:
  xcb_connection_t* connection_ = nullptr;
};

TEST_F(Turns, ARunThatNeverGetsItsTurnSaysSoAfterTwoSecondsAndPostsNothing) {
  TurnHolder holder;
  std::string why;
  ASSERT_TRUE(holder.take(display(), &why)) << why;
  for (const Args& args : {Args{"key", "a"}, Args{"paste"}, Args{"scroll", "0", "-3"}}) {
    SCOPED_TRACE(argsText(args));
    const int64_t startedAt = nowMs();
    const ToolRun result = run(args);
    const int64_t tookMs = nowMs() - startedAt;
    EXPECT_EQ(result.ending.exitCode, 1) << describe(result.ending);
    EXPECT_EQ(result.ending.err(), kBusy);
    EXPECT_EQ(result.ending.out(), "");
    EXPECT_EQ(transitions(result.events), "(nothing)");
    EXPECT_GE(tookMs, 2000);
    EXPECT_LT(tookMs, 4000);
  }
}

TEST_F(Turns, TheTurnComesWhenItsHolderEndsHoweverItEnds) {
  // A holder that goes away during the wait.
  {
    TurnHolder holder;
    std::string why;
    ASSERT_TRUE(holder.take(display(), &why)) << why;
    const ToolRun result = run({"key", "b"}, [&](pid_t) {
      sleepMs(300);
      holder.close();
    });
    expectQuietSuccess(result.ending);
    EXPECT_EQ(transitions(result.events), "56v 56^");
  }
  // A run killed in the middle of its chord, holding the turn and a key.
  std::string why;
  ASSERT_TRUE(observer_.start(&why)) << why;
  keypress_test::RunningChild killed;
  ASSERT_TRUE(startTool({"paste"}, display(), &killed, &why)) << why;
  ASSERT_EQ(observer_.waitForCount(1, kRunTimeoutMs), 1u);
  EXPECT_EQ(keypress_test::processTerminate(&killed, SIGKILL, kRunTimeoutMs).signal, SIGKILL);
  observer_.stop();
  const int64_t startedAt = nowMs();
  const ToolRun next = run({"key", "b"});
  expectQuietSuccess(next.ending);
  EXPECT_LT(nowMs() - startedAt, 1000) << "the next run waited";
  // Whatever the killed run left down is no modifier the next one asked
  // for: it is lifted, and stays up.
  const std::string arrived = transitions(next.events);
  EXPECT_EQ(arrived.substr(arrived.size() - 7), "56v 56^") << arrived;
  EXPECT_EQ(heldDown(), "");
}

}  // namespace
}  // namespace x11_test
