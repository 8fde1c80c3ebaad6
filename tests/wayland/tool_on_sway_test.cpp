// The shipped tool end to end on headless sway, watched by the observer:
// the cases every desktop shares (tests/desktop/tool_on_desktop), and what
// is wlroots' own: another keyboard's modifiers kept out, the first key on
// a seat that had no keyboard, and a run making only the device it uses.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "headless_compositor.h"
#include "tool_on_desktop.h"

namespace wayland_test {
namespace {

using Events = std::vector<std::string>;
using desktop_test::axisEvents;
using desktop_test::ChildEnding;
using desktop_test::expectPosted;
using desktop_test::heldAfter;
using desktop_test::keyEvents;

using ToolOnSway = desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeSway>;

[[maybe_unused]] const bool kRegistered =
    desktop_test::registerToolOnDesktop<ToolOnSway>("ToolOnSway");

Events commandCEvents() {
  return desktop_test::expectedChord(desktop_test::DesktopKind::kSway, {"key", "c", "cmd"});
}

TEST_F(ToolOnSway, ModifiersAnotherKeyboardHoldsDoNotLeakIn) {
  ASSERT_TRUE(observer_.command("hold-shift", "holding"));
  ChildEnding plain, flagged;
  const auto plainLines = observe({"key", "a"}, &plain);
  const auto flaggedLines = observe({"key", "c", "cmd"}, &flagged);
  ASSERT_TRUE(observer_.command("release-shift", "released"));
  expectPosted(plain);
  expectPosted(flagged);
  EXPECT_EQ(keyEvents(plainLines), (Events{"a down -", "a up -"}));
  EXPECT_EQ(keyEvents(flaggedLines), commandCEvents());
  EXPECT_EQ(heldAfter(flaggedLines), "");
}

// A seat with no keyboard gains one with the tool's own, and its clients
// must take it before a key reaches them: the first key still counts.
TEST_F(ToolOnSway, TheFirstKeyCountsOnASeatThatHadNoKeyboard) {
  ASSERT_TRUE(observer_.command("drop-devices", "dropped"));
  int whole = 0;
  std::string broken;  // what the runs that lost a key brought instead
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    ChildEnding ending;
    const auto lines = observe({"key", "a", "shift"}, &ending);
    expectPosted(ending);
    if (keyEvents(lines) ==
        Events{"Shift_L down -", "A down shift", "A up shift", "Shift_L up shift"}) {
      ++whole;
    } else {
      broken += "\nrun " + std::to_string(run) + ":";
      for (const std::string& line : lines) broken += "\n  " + line;
    }
    EXPECT_EQ(heldAfter(lines), "");
  }
  EXPECT_EQ(whole, kRuns) << broken;
}

// A run creates only the device it uses: on a seat that has the other kind
// alone, the seat never gains that kind during the run, and what the run
// posts still arrives.
TEST_F(ToolOnSway, ARunCreatesOnlyTheDeviceItUses) {
  struct Case {
    const char* drop;             // the observer's device taken away
    const char* seatBefore;       // what the seat then reports
    std::vector<std::string> arguments;
    const char* neverGained;      // the kind the run does not use
    Events (*postedOf)(const std::vector<std::string>&);
    Events posted;
  };
  const Case cases[] = {
      {"drop-pointer", "seat keyboard", {"key", "return"}, "pointer", keyEvents,
       {"Return down -", "Return up -"}},
      {"drop-keyboard", "seat pointer", {"scroll", "0", "-3"}, "keyboard", axisEvents,
       {"vertical 15 1", "vertical 15 1", "vertical 15 1"}},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    ASSERT_TRUE(observer_.command("devices", "devices"));
    const size_t dropped = observer_.mark();
    ASSERT_TRUE(observer_.command(c.drop, "dropped"));
    // The observer hears of the seat's capabilities (the answer comes after
    // a round trip): its silence during the run means something.
    std::string seatBefore;
    for (const std::string& line : observer_.linesSince(dropped)) {
      if (line.rfind("seat ", 0) == 0) seatBefore = line;
    }
    ASSERT_EQ(seatBefore, c.seatBefore) << label;
    ChildEnding ending;
    const auto lines = observe(c.arguments, &ending);
    expectPosted(ending);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.rfind("seat ", 0) == 0 && line.find(c.neverGained) != std::string::npos,
                false)
          << label << ": " << line;
    }
    EXPECT_EQ(c.postedOf(lines), c.posted) << label;
  }
}

}  // namespace
}  // namespace wayland_test
