/*
 * Sets up a listening unix socket on which accept is never called: the kernel completes
 * connections from the backlog, so a client connects and then waits for a reply that does not
 * come.
 */
#include "silent_socket.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "desktop.h"

namespace desktop_test {

SilentSocket::~SilentSocket() {
  if (listener_ >= 0) close(listener_);
  // The socket file goes first, since rmdir removes only an empty directory.
  if (!path_.empty()) unlink(path_.c_str());
  if (!directory_.empty()) rmdir(directory_.c_str());
}

bool SilentSocket::open(const std::string& name, std::string* why) {
  char directory[] = "/tmp/keypress-silent.XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    *why = "mkdtemp failed";
    return false;
  }
  // Members are set as each step succeeds, so the destructor also cleans up after an open() that
  // failed halfway.
  directory_ = directory;
  path_ = directory_ + "/" + name;
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0) {
    *why = "cannot listen at " + path_;
    return false;
  }
  return true;
}

void expectRefusedAfterItsWait(const keypress_test::ChildEnding& ending, int64_t tookMs,
                               const std::string& line) {
  expectRefused(ending, line);
  // The lower bound sits 100 ms under the 2 s wait to allow for timing slack.
  EXPECT_GE(tookMs, 1900);
  EXPECT_LT(tookMs, 5000);
}

}  // namespace desktop_test
