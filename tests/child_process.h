// The one way the suite runs a program as a child process: start it, pump
// its pipes, wait for it (or end it). The process-level tests and the X
// harness both run their children through here, so the environment a child
// gets, the launcher put in front of it and the reading of its output are
// decided in one place.
//
// Only calls that both Linux and macOS document are used: pipe and fcntl
// (F_DUPFD, F_SETFD with FD_CLOEXEC), open, fork, dup2, close, execve,
// sigaction, sigprocmask, setrlimit, umask, setgroups, setgid, setuid, poll, read,
// kill, waitpid, clock_gettime and nanosleep. A pipe and its close-on-exec flag are set in
// two steps, so descriptors are made and children forked under one lock:
// no child of another thread inherits a pipe meant for this one.
#pragma once

#include <stdint.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace keypress_test {

// The monotonic clock.
int64_t monotonicNs();
int64_t monotonicMs();
void sleepMs(int ms);

// What one descriptor of the child is connected to.
enum class Stream {
  kPipe,        // a pipe: the test reads what the child writes to its end;
                // as standard input, a pipe already at its end
  kClosed,      // no descriptor at all
  kDevNull,
  kDevFull,     // Linux only: every write fails with ENOSPC
  kBrokenPipe,  // a pipe whose read end is already closed
  kGiven,       // a descriptor of the test's own (Plug::given)
  kFed,         // standard input only: a pipe the test writes into through
                // RunningChild::feed(), at its end once the test closes it
};

// One descriptor of the child.
struct Plug {
  Plug(Stream s = Stream::kClosed) : stream(s) {}  // NOLINT: a Stream is a Plug
  static Plug file(int fd) {
    Plug plug(Stream::kGiven);
    plug.given = fd;
    return plug;
  }
  Stream stream;
  int given = -1;
};

// A caller at the edge of what the system gives a process (Linux only;
// starved_surroundings.h): set up in the child last, just before exec.
struct Starvation {
  // The child's RLIMIT_NOFILE, soft and hard, as `ulimit -n` sets it.
  rlim_t openFiles = RLIM_INFINITY;
  // When above the child's plugs, descriptors up to this one less are left
  // open on /dev/null, as a caller that leaks descriptors leaves them.
  int openDescriptors = 0;
  // No new process for the child or what it runs: fork (and clone, but of
  // a thread) fails with EAGAIN, as at the limit `ulimit -u` sets.
  bool processesRefused = false;
};

struct ChildSpec {
  std::string program;            // the program's path
  std::vector<std::string> argv;  // argument 0 included; may be empty
  // Put in front of the program: a launcher such as valgrind, from
  // launcherWords(). The launcher is then the program, and the program's
  // path and argv after argument 0 follow its words.
  std::vector<std::string> launcher;
  // The test process's environment, less every entry that starts with one
  // of `withheld`, plus `environment` (NAME=value each).
  std::vector<std::string> withheld;
  std::vector<std::string> environment;
  // Descriptor n of the child is plugs[n]; descriptors past the last are
  // left closed (every descriptor of the test's own is close-on-exec).
  std::vector<Plug> plugs = {Stream::kDevNull, Stream::kPipe, Stream::kPipe};
  rlim_t addressSpace = RLIM_INFINITY;  // the child's RLIMIT_AS
  // Called in the child just before exec; async-signal-safe calls only.
  void (*inChild)() = nullptr;
  // When set, the child takes this user and group (and no supplementary
  // groups) after inChild, before exec: a root suite running a program that
  // refuses root. A child that cannot exits with status 127.
  struct Identity {
    uid_t user;
    gid_t group;
  };
  std::optional<Identity> runAs;
  // The child's umask, when 0 or more (a root caller's strict 077).
  int creationMask = -1;
  // Applied after runAs; a child that cannot be so starved exits with 127.
  Starvation starvation;
};

// How a child ended, and everything it wrote to its pipes.
struct ChildEnding {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  bool hung = false;  // outlived its time and was killed
  // What the child wrote, by descriptor (empty for descriptors not piped).
  std::vector<std::string> written;

  const std::string& out() const { return at(1); }
  const std::string& err() const { return at(2); }
  const std::string& at(size_t fd) const;
};

// "exited with status 1", "killed by signal 15 (Terminated)", "hung, killed".
std::string describe(const ChildEnding& ending);

// A child that has been started and not yet reaped.
class RunningChild {
 public:
  RunningChild() = default;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // A child still running is killed and reaped; every pipe is closed.
  ~RunningChild();

  pid_t pid() const { return pid_; }
  // When a pipe last gave something (monotonicNs); the start until then.
  int64_t lastHeardNs() const { return lastHeardNs_; }
  // What the child has written so far to descriptor `fd`.
  const std::string& written(size_t fd) const { return ending_.at(fd); }
  // The test's end of a Stream::kFed standard input; -1 when there is none
  // or it was closed (processFinish closes it first).
  int feed() const { return feed_; }

 private:
  friend bool processStart(const ChildSpec&, RunningChild*, std::string*);
  friend bool processPump(RunningChild*, int64_t, std::string*);
  friend bool processWait(RunningChild*, int, ChildEnding*);
  friend bool processWaitForStop(RunningChild*, int, int*);
  friend ChildEnding processTerminate(RunningChild*, int, int);
  friend ChildEnding processFinish(RunningChild*, int);
  friend void processEndFeed(RunningChild*);

  pid_t pid_ = -1;
  bool reaped_ = false;          // ended, and its status noted in ending_
  std::vector<int> readEnds_;    // the test's end of each pipe the child writes
  std::vector<size_t> readFor_;  // the child's descriptor each one belongs to
  int feed_ = -1;
  int64_t lastHeardNs_ = 0;
  ChildEnding ending_;
};

// Starts `plan` as a child in `child`, as from a shell: default signal
// dispositions, nothing blocked, no core file. False, with the reason in
// `why`, when it cannot.
bool processStart(const ChildSpec& plan, RunningChild* child, std::string* why);

// Reads whatever the child's pipes give until they are all at their end or
// the monotonic clock reaches `untilNs`. Returns whether any pipe is still
// open; false also on a failure of poll itself (described in `why`).
bool processPump(RunningChild* child, int64_t untilNs, std::string* why);

// Reaps the child if it ends within `timeoutMs` (-1: however long it
// takes); true with `ending` filled once reaped.
bool processWait(RunningChild* child, int timeoutMs, ChildEnding* ending);

// Waits up to `timeoutMs` for the child to be stopped by a signal (waitpid
// with WUNTRACED); true, with that signal in `stopSignal`, when it was. A
// child that ends meanwhile is reaped, and processWait then reports it.
bool processWaitForStop(RunningChild* child, int timeoutMs, int* stopSignal);

// Sends `signal`, then SIGKILL when the child outlives `graceMs`, and reaps
// it.
ChildEnding processTerminate(RunningChild* child, int signal, int graceMs);

// Closes the child's fed standard input, if open: the child reads its end.
void processEndFeed(RunningChild* child);

// Closes the child's fed input, pumps every pipe to its end and reaps the
// child; one that has not ended
// `timeoutMs` after this call is killed and marked hung.
ChildEnding processFinish(RunningChild* child, int timeoutMs);

// A ChildSpec::inChild for the signal tests: every signal at its default,
// whatever the suite itself inherited, and a process group of the child's
// own. Linux discards a stop signal left at its default when it is sent to a
// process of an orphaned group; the suite's group may be one, depending on
// how it was started, but a group whose parent is in another group of the
// same session is not.
void atDefaultInGroupOfItsOwn();

// Everything written so far to the file open on `fd` (a child's or a
// server's log, a captured stream), read from its start with pread, so the
// writer's offset does not move.
std::string contentsOfFile(int fd);

// The environment entries that would let a child reach a desktop session
// (DISPLAY, WAYLAND_DISPLAY, WAYLAND_SOCKET, and the session bus that GNOME
// is reached through: DBUS_SESSION_BUS_ADDRESS, and XDG_RUNTIME_DIR where
// the bus's socket is found without it), as ChildSpec::withheld
// prefixes: withheld from every child that could post or draw, so that no
// test ever types into the session of whoever runs the suite.
std::vector<std::string> sessionVariables();

// The words of the environment variable `variable` (separated by spaces),
// to put in front of every child: for instance valgrind and its options. A
// first word without a slash is looked up on PATH. Empty when unset.
std::vector<std::string> launcherWords(const char* variable);

}  // namespace keypress_test
