/*
 * Brings up server, observer and capture in order, stopping at the first failure.
 */
#include "private_display.h"

namespace x11_test {

bool PrivateDisplay::start(std::string* why) {
  return server.start(why) && observer.open(server.name(), why) && observer.start(why);
}

}  // namespace x11_test
