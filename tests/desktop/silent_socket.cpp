#include "silent_socket.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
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

bool FullQueue::fill(const std::string& path, std::string* why) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *why = "the path is too long for a socket address: " + path;
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Past the kernel's usual cap on a queue (net.core.somaxconn), which a
  // server may ask for whole.
  constexpr int kMostConnections = 8192;
  for (int made = 0; made < kMostConnections; ++made) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      *why = std::string("socket: ") + strerror(errno);
      return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      connections_.push_back(fd);
      continue;
    }
    const int error = errno;
    close(fd);
    if (error == EAGAIN) return true;
    *why = "connect to " + path + ": " + strerror(error);
    return false;
  }
  *why = "the queue of " + path + " was not full after " + std::to_string(kMostConnections) +
         " connections";
  return false;
}

void FullQueue::empty() {
  for (int fd : connections_) close(fd);
  connections_.clear();
}

void expectRefusedAfterItsWait(const keypress_test::ChildEnding& ending, int64_t tookMs,
                               const std::string& line) {
  expectRefused(ending, line);
  // The lower bound sits 100 ms under the 2 s wait to allow for timing slack.
  EXPECT_GE(tookMs, 1900);
  EXPECT_LT(tookMs, 5000);
}

}  // namespace desktop_test
