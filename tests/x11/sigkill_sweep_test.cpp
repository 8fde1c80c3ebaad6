// A run killed at a random moment of its first 60 ms (10 ms for a short
// scroll, which is over sooner), in every way a run
// can die without a word: SIGKILL, which no process can hold off; SIGKILL
// to every process sharing the run's memory, as the out-of-memory killer
// sends it; SIGABRT, a crash that dumps core (which before Linux 5.16 also
// killed every process sharing the memory). Whatever the run had down must
// come up, judged by the server's own view of its keys and buttons once
// things have settled. KEYPRESS_SIGKILL_RUNS sets the runs per case
// (bench/promises.sh asks for 200).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>

#include <xcb/xcb.h>

#include "process_deaths.h"
#include "x_fixture.h"

namespace x11_test {
namespace {

using Args = std::vector<std::string>;

constexpr int kKillWithinMs = 60;

int runsPerCommand() {
  const char* text = getenv("KEYPRESS_SIGKILL_RUNS");
  const int runs = text != nullptr ? atoi(text) : 0;
  return runs > 0 ? runs : 40;
}

class SigkillSweep : public OnVirtualDisplay {
 protected:
  // Puts back whatever a failed run left down, so that one failure does not
  // count again in the runs after it.
  void liftEverything() {
    TestPoster poster;
    std::string why;
    if (!poster.open(display(), &why)) return;
    const auto keys = observer_.keysDown();
    for (int code = 8; keys && code < 256; ++code) {
      if ((*keys)[static_cast<size_t>(code / 8)] & (1u << (code % 8))) {
        poster.post(XCB_KEY_RELEASE, static_cast<uint8_t>(code));
      }
    }
    for (uint8_t button = 1; button <= 7; ++button) poster.post(XCB_BUTTON_RELEASE, button);
  }
};

TEST_F(SigkillSweep, AKilledRunLeavesNothingDown) {
  if (!keypress_test::canTellSharedMemory()) {
    GTEST_SKIP() << "this kernel cannot say which processes share memory (kcmp)";
  }
  using keypress_test::kDeaths;
  struct Case {
    Args args;
    keypress_test::DeathCase death;
    int killWithinMs = kKillWithinMs;
  };
  // A scroll of 64 clicks goes out in one write, with no guardian behind it.
  const Case cases[] = {
      {{"paste"}, kDeaths[0]},
      {{"key", "c", "cmd"}, kDeaths[0]},
      {{"scroll", "10000", "-10000"}, kDeaths[0]},
      {{"scroll", "-32", "-32"}, kDeaths[0], 10},
      {{"paste"}, kDeaths[1]},
      {{"key", "c", "cmd"}, kDeaths[1]},
      {{"scroll", "-32", "-32"}, kDeaths[1], 10},
      {{"paste"}, kDeaths[2]},
  };
  const int runs = runsPerCommand();
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::string figures;
  for (const Case& c : cases) {
    std::uniform_int_distribution<int> momentUs(0, c.killWithinMs * 1000);
    std::string command;
    for (const std::string& arg : c.args) command += (command.empty() ? "" : " ") + arg;
    command += ", " + std::string(c.death.how);
    int leftDown = 0, killed = 0;
    for (int run = 0; run < runs; ++run) {
      const int atUs = momentUs(random);
      SCOPED_TRACE(command + " " + std::to_string(atUs) + " us in, seed " +
                   std::to_string(seed));
      keypress_test::RunningChild child;
      std::string why;
      ASSERT_TRUE(keypress_test::startTool(toolOn(display(), c.args), &child, &why)) << why;
      timespec pause = {0, static_cast<long>(atUs) * 1000};
      nanosleep(&pause, nullptr);
      keypress_test::inflict(c.death.death, child.pid());
      const ChildEnding ending = keypress_test::processFinish(&child, 10000);
      ASSERT_FALSE(ending.hung);
      if (ending.signal == c.death.signal) ++killed;
      const std::string held = heldDownOnceSettled(observer_);
      EXPECT_EQ(held, "");
      if (!held.empty()) {
        ++leftDown;
        liftEverything();
      }
    }
    figures += (figures.empty() ? "" : "; ") + command + ": " + std::to_string(leftDown) +
               " of " + std::to_string(runs) + " left a key or button down (" +
               std::to_string(killed) + " killed before their end)";
  }
  printf("[ figures  ] killed within the first %d ms (short scrolls 10): %s\n", kKillWithinMs,
         figures.c_str());
}

}  // namespace
}  // namespace x11_test
