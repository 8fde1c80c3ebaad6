#include "platform/wayland_client/compositor_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/clock.h"
#include "platform/linux/run_deadline.h"

namespace keypress {
namespace {

// How long a connect that found the listening queue full waits before it
// tries again. A poll cannot tell when a unix socket's queue has room: the
// attempt is all there is.
constexpr long kRetryEveryNs = 3 * 1000 * 1000;

// The descriptor WAYLAND_SOCKET names, taken as the library takes it: -1
// when the value is not a whole number or names no open descriptor.
int inheritedSocket(const char* value) {
  char* end = nullptr;
  errno = 0;
  const long number = strtol(value, &end, 10);
  unsetenv("WAYLAND_SOCKET");
  if (errno != 0 || end == value || *end != '\0' || number < 0 || number > INT32_MAX) return -1;
  const int fd = static_cast<int>(number);
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return fd;
}

// The address of the compositor's socket; false when there is none to
// name (a relative name without an absolute XDG_RUNTIME_DIR, or a path too
// long for an address).
bool compositorAddress(sockaddr_un* address, socklen_t* length) {
  const char* name = getenv("WAYLAND_DISPLAY");
  if (name == nullptr) name = "wayland-0";
  const char* directory = "";
  const char* separator = "";
  if (name[0] != '/') {
    directory = getenv("XDG_RUNTIME_DIR");
    if (directory == nullptr || directory[0] != '/') return false;
    separator = "/";
  }
  const size_t directoryLength = strlen(directory);
  const size_t separatorLength = strlen(separator);
  const size_t nameLength = strlen(name);
  const size_t total = directoryLength + separatorLength + nameLength;
  if (total >= sizeof address->sun_path) return false;
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, directory, directoryLength);
  memcpy(address->sun_path + directoryLength, separator, separatorLength);
  memcpy(address->sun_path + directoryLength + separatorLength, name, nameLength);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + total + 1);
  return true;
}

// Waits until a connect in progress on `fd` completes, or `deadlineMs`.
SocketConnect completion(int fd, int64_t deadlineMs) {
  pollfd descriptor = {fd, POLLOUT, 0};
  for (;;) {
    const int64_t left = deadlineMs - monotonicMs();
    if (left <= 0) return SocketConnect::kSilent;
    const int ready = poll(&descriptor, 1, static_cast<int>(left));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return SocketConnect::kUnreachable;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    return SocketConnect::kUnreachable;
  }
  return SocketConnect::kConnected;
}

// Connects the non-blocking `fd` to `address` by `deadlineMs`.
SocketConnect connectBy(int fd, const sockaddr_un& address, socklen_t length,
                        int64_t deadlineMs) {
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EISCONN) {
      return SocketConnect::kConnected;
    }
    if (errno == EINPROGRESS || errno == EALREADY) return completion(fd, deadlineMs);
    // A full listening queue: a unix socket refuses at once, to be tried
    // again.
    if (errno != EAGAIN && errno != EINTR) return SocketConnect::kUnreachable;
    const int64_t left = deadlineMs - monotonicMs();
    if (left <= 0) return SocketConnect::kSilent;
    sleepWhole(left * 1000000 < kRetryEveryNs ? static_cast<long>(left * 1000000) : kRetryEveryNs);
  }
}

}  // namespace

int connectCompositorSocket(SocketConnect* outcome) {
  *outcome = SocketConnect::kUnreachable;
  if (const char* inherited = getenv("WAYLAND_SOCKET")) {
    const int fd = inheritedSocket(inherited);
    if (fd >= 0) *outcome = SocketConnect::kConnected;
    return fd;
  }
  sockaddr_un address;
  socklen_t length = 0;
  if (!compositorAddress(&address, &length)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const RunWait wait = beginRunWait();
  *outcome = connectBy(fd, address, length, wait.deadlineMs);
  endRunWait(wait);
  if (*outcome != SocketConnect::kConnected) {
    close(fd);
    return -1;
  }
  // Blocking again, as the library's own connect leaves it (the library
  // never blocks on it: every wait of the tool polls).
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace keypress
