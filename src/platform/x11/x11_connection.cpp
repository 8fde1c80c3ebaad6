#include "platform/x11/x11_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include "base/diagnostic.h"

namespace keypress {
namespace {

// One run, one connection: whether it has passed a deadline.
bool gStoppedAnswering = false;

// Where the tool's own line goes while standard error is muted.
int gToolStderr = STDERR_FILENO;

// Writes the run's one line where the tool's standard error is (set aside
// while the library's own words are kept off it). The core's writer: the
// same bound on a stream nobody reads, no SIGPIPE, and safe in the connect
// deadline's signal handler.
void writeLine(int fd, const char* line) { writeDiagnosticLineTo(fd, line); }

// libxcb retries its waits when a signal interrupts them, so no signal can
// make xcb_connect return early; nor can it stop libXau looping over an
// endless authority file. Nothing is posted before the connection exists,
// so when its deadline passes the run simply ends here.
void onConnectDeadline(int) {
  writeLine(gToolStderr, kXStoppedAnswering);
  _exit(1);
}

// libXau reads the authority file to its end: a FIFO would block it and
// /dev/zero would never end. Only a regular file (or none) is left to it;
// the name is the one libXau itself would use.
bool authorityIsSafeToRead() {
  const char* name = getenv("XAUTHORITY");
  char path[PATH_MAX];
  if (name == nullptr) {
    const char* home = getenv("HOME");
    if (home == nullptr) return true;  // libXau reads nothing either
    constexpr char kFile[] = "/.Xauthority";
    const size_t length = strlen(home);
    if (length + sizeof kFile > sizeof path) return true;  // cannot be opened
    memcpy(path, home, length);
    memcpy(path + length, kFile, sizeof kFile);
    name = path;
  }
  struct stat status;
  if (stat(name, &status) != 0) return true;  // nothing there to read
  return S_ISREG(status.st_mode);
}

// libxcb writes the server's reason for refusing a connection ("Authorization
// required, ...") straight to standard error. The tool says why in its own
// one line, so the library's words go to /dev/null. Returns a copy of the
// real standard error, or -1 when it was closed.
int muteStderr() {
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0 && devNull != STDERR_FILENO) {
    dup2(devNull, STDERR_FILENO);
    close(devNull);
  }
  return saved;
}

void unmuteStderr(int saved) {
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
  } else {
    close(STDERR_FILENO);  // closed it was, closed it stays
  }
}

int64_t microseconds(const timeval& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

// Puts back the interval timer the caller handed down (one that was
// running when the connect began), less the time the connect took: a
// timer that would have expired meanwhile expires now, and its interval
// carries on. The connect's own timer was set to `armed` and had `left`.
void restoreCallersTimer(itimerval callers, const timeval& armed, const timeval& left) {
  if (callers.it_value.tv_sec == 0 && callers.it_value.tv_usec == 0) return;  // none
  const int64_t remaining =
      microseconds(callers.it_value) - (microseconds(armed) - microseconds(left));
  const int64_t due = remaining > 0 ? remaining : 1;  // 0 would disarm it
  callers.it_value.tv_sec = static_cast<time_t>(due / 1000000);
  callers.it_value.tv_usec = static_cast<suseconds_t>(due % 1000000);
  setitimer(ITIMER_REAL, &callers, nullptr);
}

}  // namespace

xcb_connection_t* connectWithinDeadline() {
  const int saved = muteStderr();
  gToolStderr = saved;
  // The deadline is a one-shot timer. SIGALRM may come blocked or ignored
  // from the caller; all of that is put back afterwards.
  struct sigaction onDeadline = {};
  onDeadline.sa_handler = onConnectDeadline;
  struct sigaction previousAction;
  sigaction(SIGALRM, &onDeadline, &previousAction);
  sigset_t alarm, previousMask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm, &previousMask);
  const itimerval deadline = {{0, 0}, {kXDeadlineMs / 1000, (kXDeadlineMs % 1000) * 1000}};
  itimerval previousTimer;
  setitimer(ITIMER_REAL, &deadline, &previousTimer);

  static xcb_auth_info_t noAuthorisation = {};
  xcb_connection_t* connection =
      authorityIsSafeToRead()
          ? xcb_connect(nullptr, nullptr)
          : xcb_connect_to_display_with_auth_info(nullptr, &noAuthorisation, nullptr);

  const itimerval off = {};
  itimerval ours;
  setitimer(ITIMER_REAL, &off, &ours);
  sigaction(SIGALRM, &previousAction, nullptr);
  restoreCallersTimer(previousTimer, deadline.it_value, ours.it_value);
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  unmuteStderr(saved);
  gToolStderr = STDERR_FILENO;
  return connection;
}

void* awaitReply(xcb_connection_t* connection, unsigned int sequence) {
  if (!isAnswering(connection)) return nullptr;
  xcb_flush(connection);
  const int64_t deadline = monotonicMs() + kXDeadlineMs;
  pollfd readable = {xcb_get_file_descriptor(connection), POLLIN, 0};
  for (;;) {
    // Reads what has arrived without blocking; a broken connection answers
    // at once, with no reply.
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection, sequence, &reply, &error) != 0) {
      free(error);
      return reply;
    }
    const int64_t left = deadline - monotonicMs();
    if (left <= 0) {
      gStoppedAnswering = true;
      return nullptr;
    }
    poll(&readable, 1, static_cast<int>(left));  // EINTR: look again
  }
}

bool isAnswering(xcb_connection_t* connection) {
  return !gStoppedAnswering && xcb_connection_has_error(connection) == 0;
}

const char* connectionFailureLine(xcb_connection_t* connection) {
  if (gStoppedAnswering) return kXStoppedAnswering;
  if (xcb_connection_has_error(connection) != 0) return kXClosedConnection;
  return nullptr;
}

}  // namespace keypress
