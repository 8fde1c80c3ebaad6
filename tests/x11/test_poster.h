// A small X client of the tests' own that posts events through XTEST, to
// prove the observer sees what is posted, and to play a user who holds a
// key. Each post is followed by a round trip, so it has been processed when
// the call returns.
#pragma once

#include <stdint.h>

#include <string>

struct xcb_connection_t;

namespace x11_test {

class TestPoster {
 public:
  TestPoster() = default;
  TestPoster(const TestPoster&) = delete;
  TestPoster& operator=(const TestPoster&) = delete;
  ~TestPoster() { close(); }

  // Connects to `display`; false, with the reason in `why`, when it cannot
  // or the display has no XTEST.
  bool open(const std::string& display, std::string* why);
  void close();
  // Posts one transition (XCB_KEY_PRESS .. XCB_BUTTON_RELEASE of `detail`)
  // and waits until the server has processed it.
  bool post(uint8_t type, uint8_t detail);

 private:
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
};

}  // namespace x11_test
