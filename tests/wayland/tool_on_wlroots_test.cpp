// The shipped tool end to end on the headless wlroots compositors (sway,
// labwc, cage, phoc, wayfire) and Miriway, which takes the same virtual
// devices, watched by the observer: the cases every desktop
// shares (tests/desktop/tool_on_desktop), and what is wlroots' own, on each:
// another keyboard's modifiers kept out, the first key on a seat that had no
// keyboard, and a run making only the device it uses; and on sway, the
// layout cases every desktop shares (tests/desktop/layouts_on_desktop) with
// a window that keeps the user's keymap. labwc, cage and phoc
// are skipped, saying so, where they are not installed (the Debian 13 stage
// has them), and wayfire and Miriway too (the Debian sid stage has them).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop_fixture.h"
#include "headless_compositor.h"
#include "layouts_on_desktop.h"
#include "tool_on_desktop.h"

namespace wayland_test {
namespace {

using Events = std::vector<std::string>;
using desktop_test::axisEvents;
using desktop_test::ChildEnding;
using desktop_test::DesktopTest;
using desktop_test::expectPosted;
using desktop_test::heldAfter;
using desktop_test::keyEvents;

Events commandCEvents() {
  return desktop_test::expectedChord(desktop_test::DesktopKind::kSway, {"key", "c", "cmd"});
}

// What the window may be told is held once a run's keyboard is gone while
// the observer's own keyboard holds Shift: nothing where the compositor
// leaves the window the run's last state; where it hands the window that
// keyboard's state again (wayfire), the other keyboard's Shift, still held,
// or nothing yet, as it does so once it has handled the run's leaving,
// which may come after the run's lines are read.
std::set<std::string> heldOnceTheRunsKeyboardIsGone(desktop_test::DesktopKind kind) {
  if (kind == desktop_test::DesktopKind::kWayfire) return {"", " modifiers shift"};
  return {""};
}

void modifiersAnotherKeyboardHoldsDoNotLeakIn(DesktopTest& test) {
  auto& observer_ = test.observer_;
  auto observe = [&test](const std::vector<std::string>& arguments, ChildEnding* ending) {
    return test.observe(arguments, ending);
  };
  ASSERT_TRUE(observer_.command("hold-shift", "holding"));
  ChildEnding plain, flagged;
  const auto plainLines = observe({"key", "a"}, &plain);
  const auto flaggedLines = observe({"key", "c", "cmd"}, &flagged);
  ASSERT_TRUE(observer_.command("release-shift", "released"));
  expectPosted(plain);
  expectPosted(flagged);
  EXPECT_EQ(keyEvents(plainLines), (Events{"a down -", "a up -"}));
  EXPECT_EQ(keyEvents(flaggedLines), commandCEvents());
  EXPECT_EQ(heldOnceTheRunsKeyboardIsGone(test.desktop().kind()).count(heldAfter(flaggedLines)),
            1u)
      << ::testing::PrintToString(flaggedLines);
}

// A seat with no keyboard gains one with the tool's own, and its clients
// must take it before a key reaches them: the first key still counts, for
// a window that takes the keyboard at once (many runs, for the race) and
// for one busy when the seat tells of it, which takes it half the run's
// grace late.
void theFirstKeyCountsOnASeatThatHadNoKeyboard(DesktopTest& test) {
  auto& observer_ = test.observer_;
  ASSERT_TRUE(observer_.command("drop-devices", "dropped"));
  struct Case {
    const char* takeLate;  // the observer's command
    int runs;
  };
  const Case cases[] = {{"take-late 0", 40}, {"take-late 75", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.takeLate);
    ASSERT_TRUE(observer_.command(c.takeLate, "taking late"));
    int whole = 0;
    std::string broken;  // what the runs that lost a key brought instead
    for (int run = 0; run < c.runs; ++run) {
      ChildEnding ending;
      const auto lines = test.observe({"key", "a", "shift"}, &ending);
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
    EXPECT_EQ(whole, c.runs) << broken;
  }
}

// A run creates only the device it uses: on a seat that has the other kind
// alone, the seat never gains that kind during the run, and what the run
// posts still arrives. Where the seat keeps a capability with no device of
// that kind (labwc, wayfire and Miriway both, cage a keyboard), the seat
// stays silent about the drop and cannot show whether the run made that
// device: there only what it posted is checked.
const char* capabilitiesTheSeatKeeps(desktop_test::DesktopKind kind) {
  switch (kind) {
    case desktop_test::DesktopKind::kLabwc: return "keyboard+pointer";
    case desktop_test::DesktopKind::kCage: return "keyboard";
    case desktop_test::DesktopKind::kWayfire: return "keyboard+pointer";
    case desktop_test::DesktopKind::kMiriway: return "keyboard+pointer";
    default: return "";
  }
}

void aRunCreatesOnlyTheDeviceItUses(DesktopTest& test) {
  auto& observer_ = test.observer_;
  const std::string kept = capabilitiesTheSeatKeeps(test.desktop().kind());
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
    const bool seen = kept.find(c.neverGained) == std::string::npos;
    ASSERT_EQ(seatBefore, seen ? c.seatBefore : "")
        << label << ": " << ::testing::PrintToString(observer_.linesSince(dropped));
    ChildEnding ending;
    const auto lines = test.observe(c.arguments, &ending);
    expectPosted(ending);
    for (const std::string& line : lines) {
      if (!seen) break;
      EXPECT_EQ(line.rfind("seat ", 0) == 0 && line.find(c.neverGained) != std::string::npos,
                false)
          << label << ": " << line;
    }
    EXPECT_EQ(c.postedOf(lines), c.posted) << label;
  }
}

const std::vector<desktop_test::SharedCase>& wlrootsCases() {
  static const std::vector<desktop_test::SharedCase> cases = {
      {"ModifiersAnotherKeyboardHoldsDoNotLeakIn", modifiersAnotherKeyboardHoldsDoNotLeakIn,
       __LINE__},
      {"TheFirstKeyCountsOnASeatThatHadNoKeyboard", theFirstKeyCountsOnASeatThatHadNoKeyboard,
       __LINE__},
      {"ARunCreatesOnlyTheDeviceItUses", aRunCreatesOnlyTheDeviceItUses, __LINE__},
  };
  return cases;
}

// A window that keeps the keymap it was first sent (the user's), ignoring
// every keymap sent after it, as some toolkits and X clients do: it reads
// the keys of a run, and of a run after a run (when the seat, whose last
// keyboard was the first run's, hands no keymap), with the user's keymap,
// so the runs must press the keys that type their names there.
void aWindowThatKeepsTheUsersKeymapReadsTheRunsKeysRight(DesktopTest& test) {
  const std::string cannot = test.desktop().whyNoUserLayouts();
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  std::string why;
  ASSERT_TRUE(test.desktop().useLayouts("us(dvorak)", &test.observer_, &why)) << why;
  ASSERT_TRUE(test.observer_.command("keep-keymap", "keeping keymap"));
  const std::pair<std::vector<std::string>, Events> runs[] = {
      {{"key", "s"}, {"s down -", "s up -"}},
      {{"key", "z"}, {"z down -", "z up -"}},
      {{"paste"}, {"Control_L down -", "v down ctrl", "v up ctrl", "Control_L up ctrl"}},
      {{"key", "s", "shift"}, {"Shift_L down -", "S down shift", "S up shift", "Shift_L up shift"}},
      {{"key", "s"}, {"s down -", "s up -"}},
  };
  for (const auto& [arguments, expected] : runs) {
    ChildEnding ending;
    const auto lines = test.observe(arguments, &ending);
    expectPosted(ending);
    EXPECT_EQ(keyEvents(lines), expected) << ::testing::PrintToString(arguments);
  }
}

// Miriway's: wlroots' own but the one where another keyboard holds Shift.
// Mir often hands a window a new keyboard's first keys before it tells the
// window of that keyboard (its keymap and its modifiers), so the window
// reads a run's first keys with the other keyboard's Shift: a run that
// presses no modifier states none of its own before its keys.
const std::vector<desktop_test::SharedCase>& miriwayCases() {
  static const std::vector<desktop_test::SharedCase> cases = [] {
    std::vector<desktop_test::SharedCase> kept;
    for (const desktop_test::SharedCase& shared : wlrootsCases()) {
      if (std::string(shared.name) != "ModifiersAnotherKeyboardHoldsDoNotLeakIn") {
        kept.push_back(shared);
      }
    }
    return kept;
  }();
  return cases;
}

// Each wlroots compositor: the shared cases, then wlroots' own.
template <class Fixture>
bool registerOnWlroots(const char* suite) {
  return desktop_test::registerToolOnDesktop<Fixture>(suite) &&
         desktop_test::registerCases<Fixture>(suite, wlrootsCases(), __FILE__);
}

using ToolOnSway = desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeSway>;
using ToolOnLabwc = desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeLabwc>;
using ToolOnCage = desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeCage>;
using ToolOnPhoc = desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makePhoc>;
using ToolOnMiriway =
    desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeMiriway>;
using ToolOnWayfire =
    desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeWayfire>;

// Layouts change the session's keymap: a session of their own.
std::unique_ptr<desktop_test::Compositor> makeSwayForLayouts() { return desktop_test::makeSway(); }
using LayoutsOnSway = desktop_test::OnDesktop<desktop_test::Compositor, makeSwayForLayouts>;

const std::vector<desktop_test::SharedCase>& wlrootsLayoutCases() {
  static const std::vector<desktop_test::SharedCase> cases = {
      {"AWindowThatKeepsTheUsersKeymapReadsTheRunsKeysRight",
       aWindowThatKeepsTheUsersKeymapReadsTheRunsKeysRight, __LINE__},
  };
  return cases;
}

std::unique_ptr<desktop_test::Compositor> makeMiriwayForLayouts() {
  return desktop_test::makeMiriway();
}
using LayoutsOnMiriway = desktop_test::OnDesktop<desktop_test::Compositor, makeMiriwayForLayouts>;

[[maybe_unused]] const bool kLayoutsRegistered =
    desktop_test::registerLayoutsOnDesktop<LayoutsOnSway>("LayoutsOnSway") &&
    desktop_test::registerCases<LayoutsOnSway>("LayoutsOnSway", wlrootsLayoutCases(), __FILE__) &&
    desktop_test::registerLayoutsOnDesktop<LayoutsOnMiriway>("LayoutsOnMiriway") &&
    desktop_test::registerCases<LayoutsOnMiriway>("LayoutsOnMiriway", wlrootsLayoutCases(),
                                                  __FILE__);

[[maybe_unused]] const bool kRegistered = registerOnWlroots<ToolOnSway>("ToolOnSway") &&
                                          registerOnWlroots<ToolOnLabwc>("ToolOnLabwc") &&
                                          registerOnWlroots<ToolOnCage>("ToolOnCage") &&
                                          registerOnWlroots<ToolOnPhoc>("ToolOnPhoc") &&
                                          registerOnWlroots<ToolOnWayfire>("ToolOnWayfire") &&
                                          desktop_test::registerToolOnDesktop<ToolOnMiriway>(
                                              "ToolOnMiriway") &&
                                          desktop_test::registerCases<ToolOnMiriway>(
                                              "ToolOnMiriway", miriwayCases(), __FILE__);

}  // namespace
}  // namespace wayland_test
