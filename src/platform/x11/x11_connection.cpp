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

#include "base/diagnostic.h"
#include "platform/linux/run_deadline.h"
#include "platform/x11/xcb_library.h"

namespace keypress {
namespace {

// What the connect's SIGALRM handler needs, set only while the connection is
// being made. A signal handler reaches nothing but what is at file level, so
// these few pieces of the run's state live here rather than in the run.
//
// Where the tool's own line goes while standard error is muted.
int gToolStderr = STDERR_FILENO;
// What the caller had SIGALRM do, and whether the caller blocked it: another
// process's SIGALRM during the connect gets that.
struct sigaction gCallersAlarmAction;
bool gCallerBlockedAlarm = false;
// Another's SIGALRM came while the caller blocked it or had a handler for
// it: raised again once the caller's mask and action are back.
volatile sig_atomic_t gForeignAlarmDeferred = 0;

// Writes the run's one line where the tool's standard error is (set aside
// while the library's own words are kept off it). The core's writer: the
// same bound on a stream nobody reads, no SIGPIPE, and safe in the connect
// deadline's signal handler.
void writeLine(int fd, const char* line) { writeDiagnosticLineTo(fd, line); }

// Another process's SIGALRM, taken as the caller would have taken it at
// this point of the run, where nothing is pressed yet: at its default it
// ends the run at once, by that signal; ignored, it is nothing; blocked (or
// meant for a handler) it waits until the caller's mask and action are back.
void passOnForeignAlarm() {
  const bool ignored = (gCallersAlarmAction.sa_flags & SA_SIGINFO) == 0 &&
                       gCallersAlarmAction.sa_handler == SIG_IGN;
  const bool atDefault = (gCallersAlarmAction.sa_flags & SA_SIGINFO) == 0 &&
                         gCallersAlarmAction.sa_handler == SIG_DFL;
  if (gCallerBlockedAlarm || (!ignored && !atDefault)) {
    gForeignAlarmDeferred = 1;
    return;
  }
  if (ignored) return;
  signal(SIGALRM, SIG_DFL);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  raise(SIGALRM);
}

// libxcb retries its waits when a signal interrupts them, so no signal can
// make xcb_connect return early; nor can it stop libXau looping over an
// endless authority file. Nothing is posted before the connection exists,
// so when its deadline passes the run simply ends here. The deadline's own
// signal comes from the kernel's interval timer (SI_KERNEL); a SIGALRM
// anyone sent (kill, sigqueue, tgkill) is not the deadline.
void onAlarmDuringConnect(int, siginfo_t* info, void*) {
  if (info == nullptr || info->si_code != SI_KERNEL) {
    passOnForeignAlarm();
    return;
  }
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
// real standard error, -1 when it was closed, or kNotMuted when no
// descriptor was left for a copy (standard error is then left as it is:
// the run's line must still reach it).
constexpr int kNotMuted = -2;
int muteStderr() {
  const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 && errno != EBADF) return kNotMuted;
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0 && devNull != STDERR_FILENO) {
    dup2(devNull, STDERR_FILENO);
    close(devNull);
  }
  return saved;
}

void unmuteStderr(int saved) {
  if (saved == kNotMuted) return;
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

xcb_connection_t* connectWithinDeadline(int* error) {
  const int saved = muteStderr();
  gToolStderr = saved == kNotMuted ? STDERR_FILENO : saved;
  // The deadline is a one-shot timer. SIGALRM may come blocked or ignored
  // from the caller, with a timer of the caller's running; all of that is
  // put back afterwards.
  sigset_t alarm, previousMask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm, &previousMask);
  sigaction(SIGALRM, nullptr, &gCallersAlarmAction);
  gCallerBlockedAlarm = sigismember(&previousMask, SIGALRM) == 1;
  gForeignAlarmDeferred = 0;
  // The connect is the run's first wait: it has the whole of the run's
  // bound, less anything a wait before it took.
  const RunWait wait = beginRunWait();
  int64_t boundMs = wait.deadlineMs - wait.beganMs;
  if (boundMs < 1) boundMs = 1;  // 0 would disarm the timer
  const itimerval deadline = {{0, 0},
                              {static_cast<time_t>(boundMs / 1000),
                               static_cast<suseconds_t>((boundMs % 1000) * 1000)}};
  itimerval previousTimer;
  setitimer(ITIMER_REAL, &deadline, &previousTimer);
  // A SIGALRM pending now came before the deadline was set (the caller's
  // timer expiring a moment ago, or one sent before the run began): it is
  // not the deadline, and gets what another's SIGALRM gets.
  siginfo_t early;
  const timespec now = {0, 0};
  if (sigtimedwait(&alarm, &early, &now) == SIGALRM) passOnForeignAlarm();
  struct sigaction onAlarm = {};
  onAlarm.sa_sigaction = onAlarmDuringConnect;
  // Another's SIGALRM that is passed over must not cut a call of the
  // connect short.
  onAlarm.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&onAlarm.sa_mask);
  sigaction(SIGALRM, &onAlarm, nullptr);
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);

  static xcb_auth_info_t noAuthorisation = {};
  xcb_connection_t* connection =
      authorityIsSafeToRead()
          ? xcb_connect(nullptr, nullptr)
          : xcb_connect_to_display_with_auth_info(nullptr, &noAuthorisation, nullptr);
  *error = xcb_connection_has_error(connection) != 0 ? errno : 0;

  const itimerval off = {};
  itimerval ours;
  setitimer(ITIMER_REAL, &off, &ours);
  endRunWait(wait);
  // Between here and the caller's mask, a SIGALRM from anyone is left
  // pending: it meets the caller's own action and mask below.
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
  sigaction(SIGALRM, &gCallersAlarmAction, nullptr);
  restoreCallersTimer(previousTimer, deadline.it_value, ours.it_value);
  unmuteStderr(saved);
  gToolStderr = STDERR_FILENO;
  if (gForeignAlarmDeferred != 0) raise(SIGALRM);
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  return connection;
}

namespace {

// Waits for the reply to `sequence` until `wait`'s deadline. Returns the
// reply, or null with `*inTime` false when the deadline passed first.
void* awaitReplyUntil(XConnection* connection, unsigned int sequence, const RunWait& wait,
                      bool* inTime) {
  xcb_connection_t* xcb = connection->xcb;
  pollfd readable = {xcb_get_file_descriptor(xcb), POLLIN, 0};
  for (;;) {
    // Reads what has arrived without blocking; a broken connection answers
    // at once, with no reply.
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(xcb, sequence, &reply, &error) != 0) {
      free(error);
      *inTime = true;
      return reply;
    }
    const int64_t left = wait.deadlineMs - monotonicMs();
    if (left <= 0) {
      *inTime = false;
      return nullptr;
    }
    poll(&readable, 1, static_cast<int>(left));  // EINTR: look again
  }
}

}  // namespace

void* awaitReply(XConnection* connection, unsigned int sequence) {
  if (!isAnswering(*connection)) return nullptr;
  xcb_flush(connection->xcb);
  const RunWait wait = beginRunWait();
  bool inTime = false;
  void* reply = awaitReplyUntil(connection, sequence, wait, &inTime);
  endRunWait(wait);
  if (!inTime) connection->waits = Answer::kOutOfTime;
  return reply;
}

void* awaitReplyWithin(XConnection* connection, unsigned int sequence, int boundMs,
                       bool* late) {
  *late = false;
  if (!isAnswering(*connection)) return nullptr;
  xcb_flush(connection->xcb);
  const RunWait wait = beginRunWaitWithin(boundMs);
  bool inTime = false;
  void* reply = awaitReplyUntil(connection, sequence, wait, &inTime);
  endRunWait(wait);
  if (inTime) return reply;
  if (runWaitSpent()) {
    connection->waits = Answer::kOutOfTime;
  } else {
    *late = true;
    xcb_discard_reply(connection->xcb, sequence);
  }
  return nullptr;
}

Answer answerOf(const XConnection& connection) {
  if (connection.waits != Answer::kAnswered) return connection.waits;
  return xcb_connection_has_error(connection.xcb) != 0 ? Answer::kFailed : Answer::kAnswered;
}

bool isAnswering(const XConnection& connection) {
  return answerOf(connection) == Answer::kAnswered;
}

const char* connectionFailureLine(const XConnection& connection) {
  switch (answerOf(connection)) {
    case Answer::kAnswered:
      return nullptr;
    case Answer::kFailed:
      return kXClosedConnection;
    case Answer::kOutOfTime:
      return kXStoppedAnswering;
  }
  return nullptr;
}

}  // namespace keypress
