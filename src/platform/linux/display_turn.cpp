#include "platform/linux/display_turn.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/runtime_directory.h"
#include "platform/linux/turn_wait.h"

namespace keypress {
namespace {

constexpr char kNoRuntimeDirectory[] =
    "cannot post events: XDG_RUNTIME_DIR is not set, and runs on a Wayland "
    "display take their turns there";
constexpr char kUnusableTurnFile[] =
    "cannot post events: the turn file in XDG_RUNTIME_DIR cannot be used";
constexpr char kBusyBefore[] = "cannot post events: another run kept ";
constexpr char kBusyAfter[] = " busy for 2 seconds";
static_assert(kTurnWaitMs == 2000, "the busy line names the wait");

constexpr char kFilePrefix[] = "/dulvix-keypress-turn-";
// What libwayland connects to when WAYLAND_DISPLAY is unset.
constexpr char kDefaultDisplay[] = "wayland-0";

// A run lasts at least 15 ms; a try is one system call, so asking often
// costs little and hands the turn on soon after it is given back.
constexpr long kRetryNs = 2 * 1000 * 1000;

// The run's descriptor of the turn, -1 while it holds none. Process state,
// as the chooser's: the guardian a backend forks must find it.
int gTurn = -1;
char gBusyLine[sizeof kBusyBefore + sizeof kBusyAfter + 64];

// Appends `text` to the line at `*end`, as far as it fits.
void append(char* line, size_t room, size_t* end, const char* text) {
  const size_t length = strnlen(text, room - 1 - *end);
  memcpy(line + *end, text, length);
  *end += length;
  line[*end] = '\0';
}

const char* busyLine(const char* desktop) {
  size_t end = 0;
  append(gBusyLine, sizeof gBusyLine, &end, kBusyBefore);
  append(gBusyLine, sizeof gBusyLine, &end, desktop);
  append(gBusyLine, sizeof gBusyLine, &end, kBusyAfter);
  return gBusyLine;
}

// The turn file of the display: named after the last part of its name, so
// that the display named by its socket's path and by its name alone share
// one turn. False when the path does not fit.
bool turnFilePath(const char* runtime, char (&path)[PATH_MAX]) {
  const char* display = getenv("WAYLAND_DISPLAY");
  if (display == nullptr || display[0] == '\0') display = kDefaultDisplay;
  const char* slash = strrchr(display, '/');
  if (slash != nullptr) display = slash + 1;
  size_t end = 0;
  append(path, sizeof path, &end, runtime);
  append(path, sizeof path, &end, kFilePrefix);
  append(path, sizeof path, &end, display);
  return end == strlen(runtime) + strlen(kFilePrefix) + strlen(display);
}

// The mode of a turn file, whatever the umask of the run that made it:
// reading is all a lock needs, and a file readable by all (in a directory
// that only its user can write to) made by a run as root in the user's
// directory (`sudo -E` with umask 077) does not lock the user's own runs out.
constexpr mode_t kTurnFileMode = 0644;

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;

// The turn file, opened (made if new), or -1 with errno saying why. Never
// through a link, never anything but a regular file (ENOTSUP); non-blocking,
// so a FIFO could not hold the run up. Only the run that made the file sets
// its mode: a file that was there already may be anything, even a link to
// a file of root's that a root run must leave as it is.
int openTurnFile(const char* path) {
  int fd = open(path, kOpenFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path, kOpenFlags | O_CREAT | O_EXCL, kTurnFileMode);
    // The umask may have cut the mode. Should the change fail, the file is
    // still a turn, if only for this user's runs: removing a file that
    // another run may have opened meanwhile would give out two turns.
    if (fd >= 0) (void)fchmod(fd, kTurnFileMode);
    // Made by another run meanwhile: that one is the turn file.
    if (fd < 0 && errno == EEXIST) fd = open(path, kOpenFlags);
  }
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    errno = ENOTSUP;
    return -1;
  }
  return fd;
}

}  // namespace

const char* takeDisplayTurn(const char* desktop) {
  // A runtime directory that nobody else can write to: nobody else can
  // plant the turn file, or hold it.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return kNoRuntimeDirectory;
  if (const char* refusal = runtimeDirectoryRefusal(runtime)) return refusal;
  char path[PATH_MAX];
  if (!turnFilePath(runtime, path)) return kUnusableTurnFile;
  const int fd = openTurnFile(path);
  if (fd < 0) return lineForFailedOpen(errno, kUnusableTurnFile);
  const int64_t deadline = monotonicMs() + kTurnWaitMs;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      gTurn = fd;
      return nullptr;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (monotonicMs() >= deadline) {
      close(fd);
      return busyLine(desktop);
    }
    sleepWhole(kRetryNs);
  }
  close(fd);
  return kUnusableTurnFile;
}

int heldDisplayTurn() { return gTurn; }

void giveBackDisplayTurn() {
  if (gTurn < 0) return;
  // Closed, not unlocked: a guardian's copy must keep the turn held until
  // the guardian has let go of a killed run's keys.
  close(gTurn);
  gTurn = -1;
}

}  // namespace keypress
