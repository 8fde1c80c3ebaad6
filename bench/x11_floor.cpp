// The X floor: what any tool that posts one fake input through XTEST must
// do, and nothing more. Connect to the display DISPLAY names, check for
// XTEST, send the fake events (two button events for a wheel step, a key
// press and release for a key), then one round trip so that the server has
// processed them before the client leaves. bench/x11.sh measures the tool
// against it, side by side on one server.
//
//   x11_floor scroll     one wheel step down (button 5 pressed and released)
//   x11_floor key        a key press and release (key code 36, Return on
//                        the usual keycode set)
//
// Status 0 once the server has processed the events, 1 when it cannot be
// reached or offers no XTEST.
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

constexpr uint8_t kWheelDown = 5;
constexpr uint8_t kReturnKeycode = 36;

void fakeInput(xcb_connection_t* xcb, uint8_t type, uint8_t detail) {
  xcb_test_fake_input(xcb, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool key = argc > 1 && strcmp(argv[1], "key") == 0;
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
  if (key) {
    fakeInput(xcb, XCB_KEY_PRESS, kReturnKeycode);
    fakeInput(xcb, XCB_KEY_RELEASE, kReturnKeycode);
  } else {
    fakeInput(xcb, XCB_BUTTON_PRESS, kWheelDown);
    fakeInput(xcb, XCB_BUTTON_RELEASE, kWheelDown);
  }
  free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
  xcb_disconnect(xcb);
  return 0;
}
