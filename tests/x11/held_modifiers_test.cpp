// Modifiers the user holds while the tool runs: each key the tool posts
// arrives with exactly the modifiers its chord asks for. A held modifier
// the chord asks for stays the user's; one it does not ask for is lifted
// and stays up.
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "tool_fixture.h"

namespace x11_test {
namespace {

constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT, kControlMask = XCB_MOD_MASK_CONTROL,
                   kAltMask = XCB_MOD_MASK_1, kSuperMask = XCB_MOD_MASK_4;
// What the state of a key event may differ in: Caps Lock and Num Lock are
// latched, not held, and the buttons are no modifiers.
constexpr uint16_t kHeldModifiers = kShiftMask | kControlMask | kAltMask | kSuperMask |
                                    XCB_MOD_MASK_3 | XCB_MOD_MASK_5;

class HeldModifiers : public ToolOnDisplay {};

TEST_F(HeldModifiers, EveryKeyArrivesWithExactlyItsChordsModifiers) {
  struct Held {
    const char* what;
    uint8_t keycode;  // evdev key code + 8
    uint16_t mask;
  };
  const Held helds[] = {
      {"Shift_L", 50, kShiftMask},
      {"Control_L", 37, kControlMask},
      {"Alt_L", 64, kAltMask},
      {"Super_L", 133, kSuperMask},
  };
  struct Chord {
    Args args;
    uint16_t modifiers;
  };
  const Chord chords[] = {
      {{"key", "a"}, 0},
      {{"key", "a", "shift"}, kShiftMask},
      {{"key", "c", "cmd"}, kControlMask},
      {{"key", "tab", "ctrl,shift"}, kControlMask | kShiftMask},
      {{"key", "f5", "alt"}, kAltMask},
      {{"paste"}, kControlMask},
      {{"key", "z", "cmd,alt,shift"}, kControlMask | kAltMask | kShiftMask},
  };
  for (const Held& held : helds) {
    for (const Chord& chord : chords) {
      SCOPED_TRACE(argsText(chord.args) + " while the user holds " + held.what);
      TestPoster user;
      std::string why;
      ASSERT_TRUE(user.open(display(), &why)) << why;
      ASSERT_TRUE(user.post(XCB_KEY_PRESS, held.keycode));
      ASSERT_EQ(observer_.modifierMaskOf(held.keycode), held.mask);

      const ToolRun result = run(chord.args);
      expectQuietSuccess(result.ending);
      SCOPED_TRACE(timeline(result.events));
      int keys = 0;
      for (const DeviceEvent& event : result.events) {
        if (!isKeyEvent(event) || observer_.modifierMaskOf(event.detail) != 0) continue;
        ++keys;
        EXPECT_EQ(event.state & kHeldModifiers, chord.modifiers)
            << "at " << transition(event);
      }
      EXPECT_EQ(keys, 2) << transitions(result.events);
      // The user's key is down still only where the chord asked for it.
      const bool asked = (chord.modifiers & held.mask) != 0;
      EXPECT_EQ(heldDown(), asked ? " key " + std::to_string(held.keycode) : "");
      if (asked) {
        ASSERT_TRUE(user.post(XCB_KEY_RELEASE, held.keycode));
      }
      EXPECT_EQ(heldDown(), "");
    }
  }
}

}  // namespace
}  // namespace x11_test
