// A virtual display of one test's own, watched from the start: for the tests
// that kill their server, which must not be the display the suite shares.
#pragma once

#include <string>

#include "virtual_display.h"
#include "x_observer.h"

namespace x11_test {

struct PrivateDisplay {
  // Starts the server, opens the observer on it and begins a capture; false,
  // with the reason in `why`, when any of it fails.
  bool start(std::string* why);

  VirtualDisplay server;
  EventObserver observer;
};

}  // namespace x11_test
