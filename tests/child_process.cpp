/*
 * Runs test children from fork to reaping. A start turns each plug into a pair of descriptors,
 * forks while holding a lock, and leaves the test holding only its own pipe ends in the
 * RunningChild. From then on the pump moves output into the stored ending, and the wait functions
 * add the exit status to it, clearing the pid so that a child is reaped only once. Waiting does
 * not read pipes, so a child that writes a lot has to be pumped before it is waited for;
 * processFinish does both in that order under a single deadline.
 */
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#if defined(__linux__)
#include "starved_surroundings.h"
#endif

extern char** environ;

namespace keypress_test {
namespace {

// Held while descriptors are made close-on-exec and while forking: see the
// header.
std::mutex gSpawnLock;

// Every descriptor the test makes for a child is lifted above this, so that
// the child's dup2 onto its low descriptors never meets a source.
constexpr int kLowestLifted = 16;

std::string errnoText(const char* what) { return std::string(what) + ": " + strerror(errno); }

// `fd` moved above kLowestLifted, close-on-exec; -1 stays -1.
int lifted(int fd) {
  if (fd < 0) return -1;
  // F_DUPFD gives the lowest free number that is at least 16, so a pipe end at 5 moves to 16 if
  // that is free. The original is closed either way, and the caller owns only the result.
  const int high = fcntl(fd, F_DUPFD, kLowestLifted);
  close(fd);
  if (high >= 0) fcntl(high, F_SETFD, FD_CLOEXEC);
  return high;
}

// The child's end of one plug (-1: closed in the child) and the test's end
// it reads (-1: none).
struct Ends {
  int child = -1;
  int parent = -1;
};

// Leaves `child` at -1 both for kClosed and when a descriptor could not be made; processStart
// tells the two apart by the plug's stream. `childWrites` is false only for descriptor 0, and
// matters only to kPipe.
Ends plumb(const Plug& plug, bool childWrites) {
  Ends ends;
  switch (plug.stream) {
    case Stream::kPipe:
    case Stream::kFed:
    case Stream::kBrokenPipe: {
      int pair[2];
      if (pipe(pair) != 0) break;
      const int readEnd = lifted(pair[0]);
      const int writeEnd = lifted(pair[1]);
      if (plug.stream == Stream::kFed) {
        ends = {readEnd, writeEnd};
      } else if (plug.stream == Stream::kPipe && childWrites) {
        ends = {writeEnd, readEnd};
      } else if (plug.stream == Stream::kPipe) {
        ends.child = readEnd;  // at its end once ours is closed
        close(writeEnd);
      } else {
        ends.child = writeEnd;  // nobody will ever read
        close(readEnd);
      }
      break;
    }
    case Stream::kDevNull: ends.child = lifted(open("/dev/null", O_RDWR)); break;
    case Stream::kDevFull: ends.child = lifted(open("/dev/full", O_RDWR)); break;
    // A duplicate, so that closing the child's ends in the test leaves the caller's own descriptor
    // open.
    case Stream::kGiven: ends.child = lifted(dup(plug.given)); break;
    case Stream::kClosed: break;
  }
  return ends;
}

// With a launcher, argument 0 gives way to the program's path: launcher {"valgrind", "-q"},
// program "/bin/tool" and argv {"tool", "paste"} give valgrind -q /bin/tool paste.
std::vector<std::string> commandWords(const ChildSpec& plan) {
  if (plan.launcher.empty()) return plan.argv;
  std::vector<std::string> words = plan.launcher;
  words.push_back(plan.program);
  if (!plan.argv.empty()) words.insert(words.end(), plan.argv.begin() + 1, plan.argv.end());
  return words;
}

// `withheld` filters only what is inherited. Added entries go at the end without replacing an
// inherited one of the same name, so a variable that is to be overridden has to be withheld as
// well.
std::vector<std::string> environmentOf(const ChildSpec& plan) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool withheld = std::any_of(plan.withheld.begin(), plan.withheld.end(),
                                      [&](const std::string& prefix) {
                                        return strncmp(*entry, prefix.c_str(), prefix.size()) == 0;
                                      });
    if (!withheld) entries.push_back(*entry);
  }
  entries.insert(entries.end(), plan.environment.begin(), plan.environment.end());
  return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged until exec. The closing null
// is the end mark execve needs.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeChild(const ChildSpec& plan, const std::vector<Ends>& ends,
                              const char* program, char* const* argv, char* const* envp) {
  for (size_t fd = 0; fd < ends.size(); ++fd) {
    if (ends[fd].child >= 0) dup2(ends[fd].child, static_cast<int>(fd));  // clears CLOEXEC
  }
  // Closing waits until every dup2 is done. It also shuts whatever the test itself had open at a
  // number the child is to find closed.
  for (size_t fd = 0; fd < ends.size(); ++fd) {
    if (ends[fd].child < 0) close(static_cast<int>(fd));
  }
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  // Exec resets caught signals but keeps ignored ones ignored, and it keeps the blocked mask too,
  // so both are put back by hand. This comes before inChild, which can therefore still change
  // them.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (plan.addressSpace != RLIM_INFINITY) {
    const rlimit addressSpace = {plan.addressSpace, plan.addressSpace};
    setrlimit(RLIMIT_AS, &addressSpace);
  }
  if (plan.inChild != nullptr) plan.inChild();
  if (plan.creationMask >= 0) umask(static_cast<mode_t>(plan.creationMask));
  // The user goes last: once setuid has given up root, the process may no longer change its
  // groups.
  if (plan.runAs && (setgroups(0, nullptr) != 0 || setgid(plan.runAs->group) != 0 ||
                     setuid(plan.runAs->user) != 0)) {
    _exit(127);
  }
#if defined(__linux__)
  if (!starveInChild(plan.starvation, static_cast<int>(ends.size()))) _exit(127);
#endif
  execve(program, argv, envp);
  // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers copied
  // from the test, which exit would run and flush a second time.
  _exit(127);
}

void closeAll(const std::vector<Ends>& ends, bool parentsToo) {
  for (const Ends& e : ends) {
    if (e.child >= 0) close(e.child);
    if (parentsToo && e.parent >= 0) close(e.parent);
  }
}

// Fills only the field that applies, so after a normal exit `signal` stays 0, which describe
// relies on.
void noteStatus(int status, ChildEnding* ending) {
  if (WIFEXITED(status)) ending->exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending->signal = WTERMSIG(status);
}

}  // namespace

int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int64_t monotonicMs() { return monotonicNs() / 1000000; }

void sleepMs(int ms) {
  timespec remaining = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in `remaining`, so the next round sleeps only
  // the rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

const std::string& ChildEnding::at(size_t fd) const {
  static const std::string kNothing;
  return fd < written.size() ? written[fd] : kNothing;
}

std::string describe(const ChildEnding& ending) {
  // Tested first because a hung child was also ended by SIGKILL and would otherwise be described
  // as merely killed by a signal.
  if (ending.hung) return "hung, killed";
  if (ending.signal != 0) {
    return "killed by signal " + std::to_string(ending.signal) + " (" +
           strsignal(ending.signal) + ")";
  }
  return "exited with status " + std::to_string(ending.exitCode);
}

RunningChild::~RunningChild() {
  if (pid_ > 0) processTerminate(this, SIGKILL, 5000);
  for (int fd : readEnds_) close(fd);
  if (feed_ >= 0) close(feed_);
}

bool processStart(const ChildSpec& plan, RunningChild* child, std::string* why) {
  // All strings and pointer arrays are built before the fork, because allocating memory in the
  // child is not async-signal-safe.
  std::vector<std::string> words = commandWords(plan);
  std::vector<std::string> environment = environmentOf(plan);
  const std::string program = plan.launcher.empty() ? plan.program : plan.launcher[0];
  std::vector<char*> argv = pointersTo(words);
  std::vector<char*> envp = pointersTo(environment);

  std::lock_guard<std::mutex> lock(gSpawnLock);
  std::vector<Ends> ends;
  for (size_t fd = 0; fd < plan.plugs.size(); ++fd) {
    ends.push_back(plumb(plan.plugs[fd], fd != 0));
    if (plan.plugs[fd].stream != Stream::kClosed && ends.back().child < 0) {
      *why = "cannot set up descriptor " + std::to_string(fd) + ": " + strerror(errno);
      closeAll(ends, true);
      return false;
    }
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *why = errnoText("fork");
    closeAll(ends, true);
    return false;
  }
  if (pid == 0) becomeChild(plan, ends, program.c_str(), argv.data(), envp.data());
  // The test must drop its copies of the child's ends: while it held a write end, the matching
  // pipe would never come to its end, even after the child exited.
  closeAll(ends, false);
  child->pid_ = pid;
  child->lastHeardNs_ = monotonicNs();
  child->reaped_ = false;
  child->ending_ = ChildEnding();
  // One slot for each plug, so that processPump can index by the child's descriptor number without
  // a check.
  child->ending_.written.resize(plan.plugs.size());
  for (size_t fd = 0; fd < ends.size(); ++fd) {
    if (ends[fd].parent < 0) continue;
    if (plan.plugs[fd].stream == Stream::kFed) {
      child->feed_ = ends[fd].parent;
      continue;
    }
    child->readEnds_.push_back(ends[fd].parent);
    child->readFor_.push_back(fd);
  }
  return true;
}

bool processPump(RunningChild* child, int64_t untilNs, std::string* why) {
  while (!child->readEnds_.empty()) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout. A deadline
    // already past gives 0 below: one look without waiting.
    const int64_t leftMs = (untilNs - monotonicNs() + 999999) / 1000000;
    std::vector<pollfd> waiting;
    for (int fd : child->readEnds_) waiting.push_back({fd, POLLIN, 0});
    const int ready = poll(waiting.data(), static_cast<nfds_t>(waiting.size()),
                           static_cast<int>(std::max<int64_t>(leftMs, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      *why = errnoText("poll");
      return false;
    }
    if (ready == 0) return true;
    child->lastHeardNs_ = monotonicNs();
    // Goes backwards because a finished pipe is erased from readEnds_ and readFor_, which run
    // parallel to `waiting`; the entries still to be visited keep their index.
    for (size_t i = waiting.size(); i-- > 0;) {
      // poll also reports a hang-up or an error that was not asked for, so a closed pipe gets here
      // too and read returns its end.
      if (waiting[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(waiting[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        child->ending_.written[child->readFor_[i]].append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(waiting[i].fd);
        child->readEnds_.erase(child->readEnds_.begin() + static_cast<std::ptrdiff_t>(i));
        child->readFor_.erase(child->readFor_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    // Back to the caller whenever anything arrived: it may act on it.
    return !child->readEnds_.empty();
  }
  return false;
}

namespace {

// Waits up to `timeoutMs` (-1: however long it takes) for `pid` to end, or
// also to stop when `options` has WUNTRACED; whether it did, with its status.
bool waitForChange(pid_t pid, int timeoutMs, int options, int* status) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    // Without a time limit waitpid itself blocks; with one it is polled every 2 ms. It is asked
    // before the clock is, so a timeout of 0 still notices a child that has already ended.
    const pid_t got = waitpid(pid, status, options | (timeoutMs < 0 ? 0 : WNOHANG));
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (timeoutMs >= 0 && monotonicMs() >= deadline) return false;
    if (got == 0) sleepMs(2);
  }
}

}  // namespace

bool processWait(RunningChild* child, int timeoutMs, ChildEnding* ending) {
  if (!child->reaped_) {
    int status = 0;
    if (child->pid_ <= 0 || !waitForChange(child->pid_, timeoutMs, 0, &status)) return false;
    // Forgotten once reaped, since the system may give the number to another process that a later
    // kill would hit. Later calls return the stored ending.
    child->pid_ = -1;
    child->reaped_ = true;
    noteStatus(status, &child->ending_);
  }
  *ending = child->ending_;
  return true;
}

bool processWaitForStop(RunningChild* child, int timeoutMs, int* stopSignal) {
  int status = 0;
  if (child->pid_ <= 0 || !waitForChange(child->pid_, timeoutMs, WUNTRACED, &status)) {
    return false;
  }
  if (WIFSTOPPED(status)) {
    *stopSignal = WSTOPSIG(status);
    return true;
  }
  // WUNTRACED reports an ending as well, and waitpid hands that status out only once, so it has to
  // be recorded here for processWait.
  child->pid_ = -1;
  child->reaped_ = true;
  noteStatus(status, &child->ending_);
  return false;
}

ChildEnding processTerminate(RunningChild* child, int signal, int graceMs) {
  ChildEnding ending = child->ending_;
  if (child->pid_ <= 0) return ending;
  kill(child->pid_, signal);
  if (!processWait(child, graceMs, &ending)) {
    kill(child->pid_, SIGKILL);
    // Can wait without a limit because SIGKILL cannot be caught, blocked or ignored.
    processWait(child, -1, &ending);
  }
  return ending;
}

void processEndFeed(RunningChild* child) {
  if (child->feed_ >= 0) close(child->feed_);
  child->feed_ = -1;
}

ChildEnding processFinish(RunningChild* child, int timeoutMs) {
  processEndFeed(child);
  const int64_t deadlineNs = monotonicNs() + int64_t{timeoutMs} * 1000000;
  std::string why;
  // processPump returns after each arrival, hence the loop. A process the child started may hold a
  // pipe open until the deadline; the wait below then has 0 ms but still reaps a child that has
  // exited, which is not marked hung.
  while (processPump(child, deadlineNs, &why) && monotonicNs() < deadlineNs) {
  }
  ChildEnding ending;
  const int leftMs = static_cast<int>(std::max<int64_t>(0, (deadlineNs - monotonicNs()) / 1000000));
  if (processWait(child, leftMs, &ending)) return ending;
  ending = processTerminate(child, SIGKILL, 5000);
  // Set on the returned copy only; the ending kept in the child does not carry it.
  ending.hung = true;
  return ending;
}

void atDefaultInGroupOfItsOwn() {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &standard, nullptr);
  }
  setpgid(0, 0);
}

namespace {

// The terminating null is handled like a space, so the last word is stored too. Runs of spaces
// give no empty words, and quotes have no special meaning.
std::vector<std::string> splitAtSpaces(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = text;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  return words;
}

// Needed because execve does not search PATH. A program found nowhere keeps its bare name.
std::string findOnPath(const std::string& program) {
  const char* path = getenv("PATH");
  const std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= directories.size();) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

}  // namespace

std::string contentsOfFile(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  for (off_t at = 0; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

std::vector<std::string> sessionVariables() {
  // The "=" makes each prefix match one whole name: "DISPLAY=" withholds DISPLAY=:0 but not a
  // variable whose name merely begins with DISPLAY.
  return {"DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "DBUS_SESSION_BUS_ADDRESS=",
          "XDG_RUNTIME_DIR="};
}

std::vector<std::string> launcherWords(const char* variable) {
  const char* text = getenv(variable);
  std::vector<std::string> words = splitAtSpaces(text != nullptr ? text : "");
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    words[0] = findOnPath(words[0]);
  }
  return words;
}

}  // namespace keypress_test
