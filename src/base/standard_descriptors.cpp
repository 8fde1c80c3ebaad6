#include "base/standard_descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace keypress {
namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void keepStandardDescriptorsOpen() {
  // open() takes the lowest free number, so filling the gaps from 0 upward
  // puts each /dev/null exactly on the descriptor that was closed. Input is
  // opened for reading and the two outputs for writing, as a shell would;
  // the tool executes nothing, so close-on-exec does not matter.
  constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (isOpen(fd)) continue;
    const int opened = open("/dev/null", kAccess[fd]);
    if (opened >= 0 && opened != fd) {
      // Only if a lower descriptor was closed behind our back meanwhile;
      // the loop's order makes that impossible in a single thread.
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace keypress
