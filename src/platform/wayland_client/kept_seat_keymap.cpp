#include "platform/wayland_client/kept_seat_keymap.h"

#include <errno.h>
#include <unistd.h>

#include "base/clock.h"
#include "platform/linux/run_deadline.h"
#include "platform/wayland_client/kept_file.h"
#include "platform/wayland_client/user_keymap.h"

namespace keypress {
namespace {

// Copies `size` bytes of `from`, from its start, into `to` by `deadlineMs`.
bool copyBy(int from, int to, uint32_t size, int64_t deadlineMs) {
  char piece[16 * 1024];
  for (uint32_t copied = 0; copied < size;) {
    if (monotonicMs() > deadlineMs) return false;
    const size_t want = size - copied < sizeof piece ? size - copied : sizeof piece;
    const ssize_t got = pread(from, piece, want, static_cast<off_t>(copied));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !writeWhole(to, piece, static_cast<size_t>(got))) return false;
    copied += static_cast<uint32_t>(got);
  }
  return true;
}

}  // namespace

void keepSeatKeymap(const char* directory, int file, uint32_t size) {
  if (size == 0 || size > kMostKeymapBytes) return;
  replaceKeptFile(directory, kSeatKeymapName, [file, size](int kept) {
    const RunWait wait = beginRunWait();
    const bool copied = copyBy(file, kept, size, wait.deadlineMs);
    endRunWait(wait);
    return copied;
  });
}

int openKeptSeatKeymap(const char* directory, uint32_t* size) {
  off_t length = 0;
  const int file = openKeptFile(directory, kSeatKeymapName, &length);
  if (file < 0) return -1;
  if (length <= 0 || length > static_cast<off_t>(kMostKeymapBytes)) {
    close(file);
    return -1;
  }
  *size = static_cast<uint32_t>(length);
  return file;
}

}  // namespace keypress
