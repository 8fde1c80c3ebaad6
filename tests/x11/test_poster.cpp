/*
 * Injects input over one XTEST connection, which open replaces and close drops; post needs an
 * earlier successful open.
 */
#include "test_poster.h"

#include <xcb/xtest.h>

#include "x_connection.h"

namespace x11_test {

bool TestPoster::open(const std::string& display, std::string* why) {
  close();
  connection_ = connectWith(display, &xcb_test_id, "XTEST", why);
  if (connection_ == nullptr) return false;
  root_ = firstRoot(connection_);
  return true;
}

void TestPoster::close() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
}

bool TestPoster::post(uint8_t type, uint8_t detail) {
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, 0, 0, 0);
  // XCB may still be buffering the request; this round trip sends it and waits.
  return roundTripWithin(connection_, kAnswerMs);
}

}  // namespace x11_test
