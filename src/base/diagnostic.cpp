#include "base/diagnostic.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

namespace keypress {
namespace {

// Drops `written` bytes from the front of `parts`, returning how many parts
// remain to be written.
int skipWritten(iovec*& parts, int count, size_t written) {
  while (count > 0 && written >= parts->iov_len) {
    written -= parts->iov_len;
    ++parts;
    --count;
  }
  if (count > 0) {
    parts->iov_base = static_cast<char*>(parts->iov_base) + written;
    parts->iov_len -= written;
  }
  return count;
}

// Waits until `fd` can take more bytes. Callers sometimes hand us a
// non-blocking pipe; giving up on EAGAIN would cut the line in two.
bool waitUntilWritable(int fd) {
  pollfd entry = {fd, POLLOUT, 0};
  while (poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return (entry.revents & POLLOUT) != 0;
}

void writeAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t written = writev(fd, parts, count);
    if (written >= 0) {
      count = skipWritten(parts, count, static_cast<size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitUntilWritable(fd)) return;
    } else if (errno != EINTR) {
      return;  // closed, full or broken: the line is lost, the status is not.
    }
  }
}

}  // namespace

void writeDiagnosticLine(std::string_view text, std::string_view detail) {
  char newline = '\n';
  iovec parts[] = {
      {const_cast<char*>(text.data()), text.size()},
      {const_cast<char*>(detail.data()), detail.size()},
      {&newline, 1},
  };
  // A reader that has gone away must not kill us with SIGPIPE: the exit
  // status is the caller's answer and has to survive a lost message.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  const bool ignoring = sigaction(SIGPIPE, &ignore, &previous) == 0;
  writeAll(STDERR_FILENO, parts, 3);
  if (ignoring) {
    // With SIGPIPE blocked (a mask inherited from the parent, say), the
    // signal stays pending even while ignored; setting SIG_IGN once more
    // discards it, so it cannot strike once the mask is lifted.
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
  }
}

}  // namespace keypress
