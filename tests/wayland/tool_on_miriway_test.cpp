// The shipped tool end to end on a headless Miriway (Mir) that offers one
// virtual device alone, watched by the observer: only the command that
// needs the other is refused. (Miriway with both runs the shared cases and
// wlroots' own: tool_on_wlroots_test.cpp.) Skipped, saying so, where
// Miriway is not installed (the Debian sid stage has it).
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "headless_compositor.h"
#include "tool_on_desktop.h"

namespace wayland_test {
namespace {

using Events = std::vector<std::string>;
using desktop_test::axisEvents;
using desktop_test::ChildEnding;
using desktop_test::DesktopTest;
using desktop_test::expectPosted;
using desktop_test::expectRefused;
using desktop_test::heldAfter;
using desktop_test::keyEvents;

constexpr char kNoVirtualKeyboard[] =
    "cannot post events: this Wayland compositor offers no virtual keyboard\n";
constexpr char kNoVirtualPointer[] =
    "cannot post events: this Wayland compositor offers no virtual pointer\n";

// What each command brings the window where its device is offered, and the
// line that refuses it where only the other device is.
struct OneDeviceRow {
  std::vector<std::string> arguments;
  Events keys;
  Events steps;
  bool usesThePointer;
};

const std::vector<OneDeviceRow>& oneDeviceRows() {
  static const std::vector<OneDeviceRow> rows = {
      {{"key", "a"}, {"a down -", "a up -"}, {}, false},
      {{"paste"}, desktop_test::expectedChord(desktop_test::DesktopKind::kMiriway, {"paste"}), {},
       false},
      {{"scroll", "0", "-3"}, {}, {"vertical 15 1", "vertical 15 1", "vertical 15 1"}, true},
  };
  return rows;
}

// On a Miriway offering only the pointer (or only the keyboard), each
// command that uses the device offered arrives whole, and each that needs
// the other is refused with status 1 and the line naming that device,
// having posted nothing.
void eachCommandIsRefusedOnlyForItsOwnMissingDevice(DesktopTest& test, bool offersThePointer) {
  for (const OneDeviceRow& row : oneDeviceRows()) {
    const std::string label = ::testing::PrintToString(row.arguments);
    ChildEnding ending;
    const auto lines = test.observe(row.arguments, &ending);
    if (row.usesThePointer == offersThePointer) {
      expectPosted(ending);
      EXPECT_EQ(keyEvents(lines), row.keys) << label;
      EXPECT_EQ(axisEvents(lines), row.steps) << label;
    } else {
      expectRefused(ending, row.usesThePointer ? kNoVirtualPointer : kNoVirtualKeyboard);
      EXPECT_EQ(keyEvents(lines), Events{}) << label;
      EXPECT_EQ(axisEvents(lines), Events{}) << label;
    }
    EXPECT_EQ(heldAfter(lines), "") << label;
  }
}

using ToolOnMiriwayWithTheKeyboardAlone =
    desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeMiriwayKeyboardOnly>;
using ToolOnMiriwayWithThePointerAlone =
    desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeMiriwayPointerOnly>;

TEST_F(ToolOnMiriwayWithTheKeyboardAlone, KeysAndPasteArriveAndScrollIsRefusedNamingThePointer) {
  eachCommandIsRefusedOnlyForItsOwnMissingDevice(*this, false);
}

TEST_F(ToolOnMiriwayWithThePointerAlone, ScrollArrivesAndKeysAndPasteAreRefusedNamingTheKeyboard) {
  eachCommandIsRefusedOnlyForItsOwnMissingDevice(*this, true);
}

}  // namespace
}  // namespace wayland_test
