// Modifiers the user holds while the tool runs: each key the tool posts
// arrives with exactly the modifiers its chord asks for. A held modifier
// the chord asks for stays the user's; one it does not ask for is lifted
// and stays up, whether it went down before the run or during it.
#include <stdlib.h>

#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "test_poster.h"
#include "tool_fixture.h"
#include "x_connection.h"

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

constexpr uint8_t kAltL = 64, kControlL = 37;

// The key events a client that has grabbed the keyboard receives (all of
// them, while it holds the grab), until Control goes up, which ends a
// paste; the user presses Alt as soon as the tool's Control is down.
std::vector<DeviceEvent> pasteSeenByGrabber(xcb_connection_t* grabber, TestPoster& user) {
  std::vector<DeviceEvent> events;
  const int64_t until = nowMs() + kAnswerMs;
  while (nowMs() < until) {
    xcb_generic_event_t* event = xcb_poll_for_event(grabber);
    if (event == nullptr) {
      if (xcb_connection_has_error(grabber) != 0) break;
      sleepMs(1);
      continue;
    }
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
      events.push_back({type, key->detail, key->time, key->state});
    }
    free(event);
    if (events.size() == 1 && events[0].detail == kControlL) {
      user.post(XCB_KEY_PRESS, kAltL);
    }
    if (type == XCB_KEY_RELEASE && !events.empty() && events.back().detail == kControlL) break;
  }
  return events;
}

// The user presses Alt in a pause of a paste, after the tool has looked at
// the keys down for its first event: the keys after it still arrive with
// Control alone, also while another client has grabbed the keyboard (as an
// open menu does: the grabber gets every key event then), and Alt is left
// up.
TEST_F(HeldModifiers, AModifierPressedDuringAChordIsLiftedBeforeTheNextKey) {
  for (const bool grabbed : {false, true}) {
    SCOPED_TRACE(grabbed ? "while another client grabs the keyboard" : "no grab");
    std::string why;
    xcb_connection_t* grabber = connectTo(display(), &why);
    ASSERT_NE(grabber, nullptr) << why;
    if (grabbed) {
      auto* grab = static_cast<xcb_grab_keyboard_reply_t*>(replyWithin(
          grabber,
          xcb_grab_keyboard(grabber, 0, firstRoot(grabber), XCB_CURRENT_TIME,
                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC).sequence,
          kAnswerMs));
      ASSERT_NE(grab, nullptr);
      EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
      free(grab);
    }
    TestPoster user;
    ASSERT_TRUE(user.open(display(), &why)) << why;
    std::vector<DeviceEvent> seenByGrabber;
    const ToolRun result = run(
        {"paste"},
        [&](pid_t) {
          if (grabbed) {
            seenByGrabber = pasteSeenByGrabber(grabber, user);
          } else if (observer_.waitForCount(1, kAnswerMs) >= 1) {
            // As soon as the tool's Control is down, the tool is in its
            // first pause.
            user.post(XCB_KEY_PRESS, kAltL);
          }
        },
        grabbed ? EventObserver::Copies::kDeliveredOnly
                : EventObserver::Copies::kRecordedAndDelivered);
    expectQuietSuccess(result.ending);
    const std::vector<DeviceEvent>& events = grabbed ? seenByGrabber : result.events;
    SCOPED_TRACE(timeline(events));
    size_t altAt = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].detail == kAltL && isPress(events[i])) altAt = i;
    }
    ASSERT_LT(altAt, events.size()) << "the user's Alt never went down";
    int keysAfterAlt = 0;
    for (size_t i = altAt + 1; i < events.size(); ++i) {
      const DeviceEvent& event = events[i];
      if (!isKeyEvent(event) || event.detail == kAltL || event.detail == kControlL) continue;
      ++keysAfterAlt;
      EXPECT_EQ(event.state & kHeldModifiers, kControlMask) << "at " << transition(event);
    }
    EXPECT_GE(keysAfterAlt, 1) << "Alt went down after the chord's keys: " << transitions(events);
    xcb_disconnect(grabber);
    EXPECT_EQ(heldDown(), "");
  }
}

}  // namespace
}  // namespace x11_test
