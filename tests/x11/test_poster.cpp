#include "test_poster.h"

#include <xcb/xtest.h>

#include "x_connection.h"

namespace x11_test {

bool TestPoster::open(const std::string& display, std::string* why) {
  close();
  connection_ = connectTo(display, why);
  if (connection_ == nullptr) return false;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
  if (xtest == nullptr || !xtest->present) {
    *why = display + " has no XTEST extension";
    close();
    return false;
  }
  root_ = firstRoot(connection_);
  return true;
}

void TestPoster::close() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
}

bool TestPoster::post(uint8_t type, uint8_t detail) {
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, 0, 0, 0);
  return roundTripWithin(connection_, kAnswerMs);
}

}  // namespace x11_test
