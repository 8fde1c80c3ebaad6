// The shipped tool end to end on headless mutter, watched by the observer:
// the cases every desktop shares (tests/desktop/tool_on_desktop), and what
// is GNOME's own: the modifiers the user holds stay in effect.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "mutter_session.h"
#include "tool_on_desktop.h"

namespace gnome_test {
namespace {

using Events = std::vector<std::string>;
using desktop_test::expectPosted;
using desktop_test::heldAfter;
using desktop_test::keyEvents;

using ToolOnMutter = desktop_test::OnDesktop<Mutter, makeMutter<kPlainUs>>;

[[maybe_unused]] const bool kRegistered =
    desktop_test::registerToolOnDesktop<ToolOnMutter>("ToolOnMutter");

// Mutter keeps one modifier state for the seat: Shift that the desktop's
// own keyboard holds (the user's hotkey that spawned the tool) is in effect
// for the tool's keys too, and the interface offers no way to lift it (a
// session cannot release a key it did not press). The README says so.
TEST_F(ToolOnMutter, ModifiersTheUserHoldsStayInEffect) {
  const size_t pressed = observer_.mark();
  ASSERT_TRUE(session().devices().key(0xffe1 /* Shift_L */, true));
  ASSERT_EQ(keyEvents(linesSince(pressed)), Events{"Shift_L down -"});
  ChildEnding plain, flagged;
  const auto plainLines = observe({"key", "a"}, &plain);
  const auto flaggedLines = observe({"key", "c", "cmd"}, &flagged);
  const size_t released = observer_.mark();
  ASSERT_TRUE(session().devices().key(0xffe1, false));
  linesSince(released);
  expectPosted(plain);
  expectPosted(flagged);
  EXPECT_EQ(keyEvents(plainLines), (Events{"A down shift", "A up shift"}));
  EXPECT_EQ(keyEvents(flaggedLines),
            (Events{"Control_L down shift", "C down shift+ctrl", "C up shift+ctrl",
                    "Control_L up shift+ctrl"}));
  // The run lets go of its own Control; the user's Shift is the user's.
  EXPECT_EQ(heldAfter(flaggedLines), " modifiers shift");
}

}  // namespace
}  // namespace gnome_test
