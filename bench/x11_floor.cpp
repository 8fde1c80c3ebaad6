// The X floor: what any tool that posts one fake input through XTEST must
// do, and nothing more. Connect to the display DISPLAY names, check for
// XTEST, send the fake events (two button events for each wheel step, a key
// press and release for a key), then one round trip so that the server has
// processed them before the client leaves. bench/x11.sh measures the tool
// against it, side by side on one server.
//
//   x11_floor scroll     three wheel steps down (button 5 pressed and
//                        released three times), as `scroll 0 -3` posts
//   x11_floor key        a key press and release (key code 36, Return on
//                        the usual keycode set)
//   x11_floor held       the same key held 15 ms at the server: a round
//                        trip after each event, so that the pause starts
//                        once the server has the press, and the pause
//   x11_floor chord      a chord as a paste is: Control down, V down, V up,
//                        Control up (key codes 37 and 55), each followed by
//                        a round trip and all but the last by 15 ms
//
// The last two cost what the tool's pauses cost on this machine: a sleep
// overshoots its 15 ms by what the system's timers and scheduler add.
//
// Status 0 once the server has processed the events, 1 when it cannot be
// reached or offers no XTEST.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

constexpr uint8_t kWheelDown = 5;
constexpr uint8_t kReturnKeycode = 36;
constexpr uint8_t kControlKeycode = 37;
constexpr uint8_t kVKeycode = 55;

void fakeInput(xcb_connection_t* xcb, uint8_t type, uint8_t detail) {
  xcb_test_fake_input(xcb, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void roundTrip(xcb_connection_t* xcb) {
  free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
}

// Key events one by one, each processed by the server before the 15 ms
// pause that follows all but the last.
void pausedKeys(xcb_connection_t* xcb, const uint8_t (*events)[2], int count) {
  const timespec pause = {0, 15000000};
  for (int i = 0; i < count; ++i) {
    if (i > 0) nanosleep(&pause, nullptr);
    fakeInput(xcb, events[i][0], events[i][1]);
    roundTrip(xcb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "scroll";
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(xcb) != 0) {
    xcb_disconnect(xcb);
    return 1;
  }
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(xcb, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) {
    xcb_disconnect(xcb);
    return 1;
  }
  if (strcmp(mode, "held") == 0) {
    const uint8_t held[][2] = {{XCB_KEY_PRESS, kReturnKeycode},
                               {XCB_KEY_RELEASE, kReturnKeycode}};
    pausedKeys(xcb, held, 2);
  } else if (strcmp(mode, "chord") == 0) {
    const uint8_t chord[][2] = {{XCB_KEY_PRESS, kControlKeycode},
                                {XCB_KEY_PRESS, kVKeycode},
                                {XCB_KEY_RELEASE, kVKeycode},
                                {XCB_KEY_RELEASE, kControlKeycode}};
    pausedKeys(xcb, chord, 4);
  } else if (strcmp(mode, "key") == 0) {
    fakeInput(xcb, XCB_KEY_PRESS, kReturnKeycode);
    fakeInput(xcb, XCB_KEY_RELEASE, kReturnKeycode);
    roundTrip(xcb);
  } else {
    for (int step = 0; step < 3; ++step) {
      fakeInput(xcb, XCB_BUTTON_PRESS, kWheelDown);
      fakeInput(xcb, XCB_BUTTON_RELEASE, kWheelDown);
    }
    roundTrip(xcb);
  }
  xcb_disconnect(xcb);
  return 0;
}
