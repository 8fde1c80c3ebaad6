// The tool as its callers meet it: a process with a command line, three
// standard streams and an exit status, or the signal that ended it. Both
// binaries are run for real: the shipped one, and keypress-recorded, whose
// stand-in platform writes each call to a trace descriptor as it happens.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_setup.h"
#include "test_support.h"

extern char** environ;

namespace {

using Args = std::vector<std::string>;
using keypress_test::kMinPauseNs;

const std::string kTool = KEYPRESS_TOOL_PATH;
const std::string kRecorded = KEYPRESS_RECORDED_PATH;
const std::string kPermissionLine = keypress_test::kRefusalLine;
// The descriptor on which keypress-recorded writes its trace.
constexpr int kTraceFd = 3;
// The descriptor on which a launcher (see kLauncher) writes its own
// messages; anything it writes there fails the run.
constexpr int kLauncherLogFd = 4;
// A child that stays silent this long is taken for hung and killed, so that
// a tool that never ends fails the test instead of stalling the suite.
constexpr int kHangGuardMs = 30000;

int64_t monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// ---------------------------------------------------------------------------
// Running a child.

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves `fd` above every descriptor the child is given (0 to kLauncherLogFd),
// close-on-exec, so that the child's dup2 onto those never meets a source.
Fd lifted(int fd) {
  if (fd < 0) return Fd();
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return Fd(high);
}

// What one of the child's descriptors is connected to.
enum class Stream {
  kPipe,        // a pipe the test reads to its end (or, for input, at EOF)
  kClosed,      // no descriptor at all
  kDevNull,
  kDevFull,     // every write fails with ENOSPC
  kBrokenPipe,  // a pipe whose read end is already closed
};

struct Launch {
  std::string program;
  Args argv;                  // argument 0 included; may be empty
  Args environment;           // NAME=value, on top of the test's own
  Stream in = Stream::kDevNull;
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  bool trace = false;         // kTraceFd: a pipe for the recording's trace
  // A signal (0: none) sent once to the running child, `delayNs` after the
  // trace first shows a line of kind `afterLine` ("": after the start).
  struct {
    int signal = 0;
    std::string afterLine;
    int64_t delayNs = 0;
  } interruption;
  rlim_t addressSpace = RLIM_INFINITY;  // the child's RLIMIT_AS
};

struct Ending {
  int exitCode = -1;  // when the child exited
  int signal = 0;     // when a signal ended it
  std::string out, err, trace;
  int64_t interruptedAt = 0;  // when kill() returned; 0: never sent
  std::string launcherLog;    // what the launcher wrote on kLauncherLogFd
};

// The command every child is started under, from KEYPRESS_TEST_LAUNCHER
// (words separated by spaces, the first a program on PATH): for instance
// valgrind and its options. Its own messages belong on kLauncherLogFd
// (valgrind's --log-fd=4), a pipe the runner reads: standard error is the
// tool's, and may be closed. Empty: children are started directly.
const Args kLauncher = keypress_test::launcherWords("KEYPRESS_TEST_LAUNCHER");

std::string describe(const Ending& ending) {
  if (ending.signal != 0) {
    return std::string("killed by signal ") + std::to_string(ending.signal) +
           " (" + strsignal(ending.signal) + ")";
  }
  return "exited with status " + std::to_string(ending.exitCode);
}

// The child's end of a stream (none: closed in the child) and ours.
struct Plumbing {
  Fd child;
  Fd parent;
};

Plumbing plumb(Stream stream, bool childWrites) {
  Plumbing plumbing;
  switch (stream) {
    case Stream::kPipe:
    case Stream::kBrokenPipe: {
      int ends[2];
      // Close-on-exec from the start: another thread may fork meanwhile.
      if (pipe2(ends, O_CLOEXEC) != 0) break;
      Fd readEnd = lifted(ends[0]);
      Fd writeEnd = lifted(ends[1]);
      if (stream == Stream::kBrokenPipe) {
        plumbing.child = std::move(writeEnd);  // nobody will ever read
      } else if (childWrites) {
        plumbing.child = std::move(writeEnd);
        plumbing.parent = std::move(readEnd);
      } else {
        plumbing.child = std::move(readEnd);  // at EOF once ours is closed
      }
      break;
    }
    case Stream::kClosed:
      break;
    case Stream::kDevNull:
      plumbing.child = lifted(open("/dev/null", O_RDWR | O_CLOEXEC));
      break;
    case Stream::kDevFull:
      plumbing.child = lifted(open("/dev/full", O_RDWR | O_CLOEXEC));
      break;
  }
  return plumbing;
}

// Runs `launch` to its end, reading every pipe concurrently so that no
// amount of output can stall the child. Safe to call from several threads at
// once.
Ending run(const Launch& launch) {
  Ending ending;

  // Everything the child needs is built before fork: after it, the child
  // makes only async-signal-safe calls. Under a launcher, the launcher is
  // the program, and the tool's path and arguments follow its words (the
  // launcher gives the tool its path as argument 0).
  Args words = kLauncher;
  if (!words.empty()) {
    words.push_back(launch.program);
    words.insert(words.end(), launch.argv.begin() + (launch.argv.empty() ? 0 : 1),
                 launch.argv.end());
  }
  const std::string& program = words.empty() ? launch.program : words[0];
  std::vector<const char*> argv;
  for (const std::string& argument : words.empty() ? launch.argv : words) {
    argv.push_back(argument.c_str());
  }
  argv.push_back(nullptr);
  // No display is passed on: the shipped binary must meet no X server here,
  // and must never type into the session of whoever runs the suite.
  Args environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "KEYPRESS_RECORDING_", 19) != 0 &&
        strncmp(*entry, "DISPLAY=", 8) != 0) {
      environment.push_back(*entry);
    }
  }
  for (const std::string& entry : launch.environment) environment.push_back(entry);
  if (launch.trace) {
    environment.push_back("KEYPRESS_RECORDING_TRACE_FD=" + std::to_string(kTraceFd));
  }
  std::vector<const char*> envp;
  for (const std::string& entry : environment) envp.push_back(entry.c_str());
  envp.push_back(nullptr);

  Plumbing in = plumb(launch.in, false);
  Plumbing out = plumb(launch.out, true);
  Plumbing err = plumb(launch.err, true);
  Plumbing trace = plumb(launch.trace ? Stream::kPipe : Stream::kClosed, true);
  Plumbing log = plumb(kLauncher.empty() ? Stream::kClosed : Stream::kPipe, true);
  const Stream wanted[] = {launch.in, launch.out, launch.err,
                           launch.trace ? Stream::kPipe : Stream::kClosed,
                           kLauncher.empty() ? Stream::kClosed : Stream::kPipe};
  // -1: closed in the child; -2: left as it is.
  const int sources[] = {
      in.child.get(), out.child.get(), err.child.get(),
      launch.trace ? trace.child.get() : -2,
      kLauncher.empty() ? -2 : log.child.get(),
  };
  static_assert(kTraceFd == 3 && kLauncherLogFd == 4, "descriptors 0 to 4 in order");
  for (int target = 0; target < 5; ++target) {
    if (wanted[target] != Stream::kClosed && sources[target] < 0) {
      ADD_FAILURE() << "cannot set up descriptor " << target << ": " << strerror(errno);
      return ending;
    }
  }

  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return ending;
  }
  if (pid == 0) {
    for (int target = 0; target < 5; ++target) {
      if (sources[target] >= 0) dup2(sources[target], target);  // clears CLOEXEC
    }
    for (int target = 0; target < 5; ++target) {
      if (sources[target] == -1) close(target);
    }
    // The tool starts as under a shell: default dispositions, nothing
    // blocked. No core file when a test ends it with SIGQUIT.
    keypress_test::resetSignalsInChild();
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit addressSpace = {launch.addressSpace, launch.addressSpace};
    setrlimit(RLIMIT_AS, &addressSpace);
    execve(program.c_str(), const_cast<char* const*>(argv.data()),
           const_cast<char* const*>(envp.data()));
    _exit(127);
  }

  in.child.reset();
  in.parent.reset();
  out.child.reset();
  err.child.reset();
  trace.child.reset();
  log.child.reset();

  struct Reading {
    Fd* fd;
    std::string* into;
  };
  std::vector<Reading> readings;
  if (out.parent.get() >= 0) readings.push_back({&out.parent, &ending.out});
  if (err.parent.get() >= 0) readings.push_back({&err.parent, &ending.err});
  if (trace.parent.get() >= 0) readings.push_back({&trace.parent, &ending.trace});
  if (log.parent.get() >= 0) readings.push_back({&log.parent, &ending.launcherLog});

  // When the interruption is due: set once its trigger has been seen.
  const auto& interruption = launch.interruption;
  int64_t interruptDue = interruption.signal != 0 && interruption.afterLine.empty()
                             ? monotonicNow() + interruption.delayNs
                             : 0;
  int64_t lastHeard = monotonicNow();
  while (!readings.empty()) {
    if (interruptDue != 0 && ending.interruptedAt == 0 && monotonicNow() >= interruptDue) {
      kill(pid, interruption.signal);  // not reaped yet: the pid is still ours
      ending.interruptedAt = monotonicNow();
    }
    int64_t waitNs = lastHeard + int64_t{kHangGuardMs} * 1000000 - monotonicNow();
    if (interruptDue != 0 && ending.interruptedAt == 0) {
      waitNs = std::min(waitNs, interruptDue - monotonicNow());
    }
    if (waitNs < 0) waitNs = 0;
    std::vector<pollfd> waiting;
    for (const Reading& reading : readings) waiting.push_back({reading.fd->get(), POLLIN, 0});
    const timespec timeout = {static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    const int ready = ppoll(waiting.data(), waiting.size(), &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ADD_FAILURE() << "poll: " << strerror(errno);
      kill(pid, SIGKILL);
      break;
    }
    if (ready == 0) {
      if (monotonicNow() - lastHeard < int64_t{kHangGuardMs} * 1000000) continue;
      ADD_FAILURE() << "the child said nothing for " << kHangGuardMs << " ms; killed";
      kill(pid, SIGKILL);
      break;
    }
    lastHeard = monotonicNow();
    bool traceGrew = false;
    for (size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(waiting[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        readings[i].into->append(buffer, static_cast<size_t>(got));
        traceGrew = traceGrew || readings[i].into == &ending.trace;
      } else if (got == 0 || errno != EINTR) {
        readings[i].fd->reset();
        readings.erase(readings.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (traceGrew && interruption.signal != 0 && interruptDue == 0 &&
        ("\n" + ending.trace).find("\n" + interruption.afterLine + " ") != std::string::npos) {
      interruptDue = monotonicNow() + interruption.delayNs;
      if (interruption.delayNs == 0) {  // at once, before the child goes on
        kill(pid, interruption.signal);
        ending.interruptedAt = monotonicNow();
      }
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << strerror(errno);
      return ending;
    }
  }
  if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  EXPECT_EQ(ending.launcherLog, "") << "from the launcher, running "
                                    << ::testing::PrintToString(launch.argv);
  return ending;
}

Launch tool(const std::string& program, const Args& args) {
  Launch launch;
  launch.program = program;
  launch.argv = {program};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  return launch;
}

// ---------------------------------------------------------------------------
// Reading the trace of keypress-recorded.

struct TraceLine {
  std::string kind;  // preflight, source, keyboard, scroll, setflags, post,
                     // release, problem
  std::map<std::string, long long> field;
  std::string text;
};

std::vector<TraceLine> parseTrace(const std::string& trace) {
  std::vector<TraceLine> lines;
  size_t start = 0;
  while (start < trace.size()) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) end = trace.size();
    TraceLine line;
    line.text = trace.substr(start, end - start);
    const size_t space = line.text.find(' ');
    line.kind = line.text.substr(0, space);
    size_t at = space;
    while (at != std::string::npos && line.kind != "problem") {
      const size_t from = at + 1;
      at = line.text.find(' ', from);
      const std::string word = line.text.substr(from, at == std::string::npos ? at : at - from);
      const size_t equals = word.find('=');
      if (equals != std::string::npos) {
        line.field[word.substr(0, equals)] = strtoll(word.c_str() + equals + 1, nullptr, 0);
      }
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<TraceLine> linesOf(const std::vector<TraceLine>& lines, const std::string& kind) {
  std::vector<TraceLine> found;
  for (const TraceLine& line : lines) {
    if (line.kind == kind) found.push_back(line);
  }
  return found;
}

// "" when the trace is whole lines, the stand-in saw no misuse, and every
// object created was released exactly once, the events in order of creation
// and then the source; otherwise the first thing wrong.
std::string traceOwnershipBreach(const std::string& trace) {
  if (!trace.empty() && trace.back() != '\n') return "the trace ends inside a line";
  const std::vector<TraceLine> lines = parseTrace(trace);
  std::vector<long long> events;
  long long source = 0;
  std::vector<long long> released;
  for (const TraceLine& line : lines) {
    if (line.kind == "problem") return line.text;
    const long long id = line.field.count("id") ? line.field.at("id") : 0;
    if (line.kind == "source" && id != 0) source = id;
    if ((line.kind == "keyboard" || line.kind == "scroll") && id != 0) events.push_back(id);
    if (line.kind == "release") released.push_back(id);
  }
  return keypress_test::releaseOrderBreach(events, source, released);
}

// ---------------------------------------------------------------------------

TEST(ShippedTool, CommandLinesGetExactlyTheirLineAndStatus) {
  struct Case {
    Args argv;  // argument 0 included
    int status;
    std::string err;
  };
  const std::string usage = keypress_test::usageLine();
  const std::vector<Case> cases = {
      // The wrong shape, whatever the tool was called.
      {{kTool}, 2, usage},
      {{}, 2, usage},  // a bare execve: no argument 0 (Linux passes an empty one)
      {{"some-other-name"}, 2, usage},
      {{kTool, "PASTE"}, 2, usage},
      {{kTool, "paste", "x"}, 2, usage},
      {{kTool, "scroll", "5"}, 2, usage},
      {{kTool, "key", "a", "cmd", "x"}, 2, usage},
      {{kTool, "--help"}, 2, usage},
      // Well shaped: only the permission is judged, and it is never there.
      {{kTool, "paste"}, 1, kPermissionLine},
      {{kTool, "key", "return", "cmd"}, 1, kPermissionLine},
      {{kTool, "key", "]", "cmd"}, 1, kPermissionLine},
      {{kTool, "key", "no-such-key"}, 1, kPermissionLine},
      {{kTool, "scroll", "x", "y"}, 1, kPermissionLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Launch launch;
    launch.program = kTool;
    launch.argv = c.argv;
    const Ending ending = run(launch);
    EXPECT_EQ(ending.signal, 0) << describe(ending);
    EXPECT_EQ(ending.exitCode, c.status);
    EXPECT_EQ(ending.err, c.err);
    EXPECT_EQ(ending.out, "");
  }
}

TEST(RecordedTool, RunsEndWithTheirStatusPostsAndReleases) {
  struct Case {
    Args args;
    Args environment;
    int status;
    std::string err;
    // Each post in order, as "key=.. down=.. flags=.." of its trace line.
    std::vector<std::string> posts;
    std::string alsoInTrace;  // a fragment the trace must contain
  };
  const std::vector<Case> cases = {
      {{"paste"},
       {},
       0,
       "",
       {"key=55 down=1 flags=0x100000", "key=9 down=1 flags=0x100000",
        "key=9 down=0 flags=0x100000", "key=55 down=0 flags=0"},
       ""},
      {{"key", "c", "cmd"},
       {},
       0,
       "",
       {"key=8 down=1 flags=0x100000", "key=8 down=0 flags=0x100000"},
       ""},
      {{"scroll", "0", "-3"}, {}, 0, "", {"key=0 down=0 flags=0"}, " vertical=-3 horizontal=0\n"},
      // The platform's refusals reach the caller through the real main too.
      {{"paste"},
       {"KEYPRESS_RECORDING_FAIL_EVENTS=0x4"},
       1,
       "cannot create paste shortcut\n",
       {},
       ""},
      {{"key", "c", "cmd"}, {"KEYPRESS_RECORDING_FAIL_SOURCE=1"}, 1, "", {}, ""},
      {{"scroll", "0", "-3"}, {"KEYPRESS_RECORDING_PERMISSION=denied"}, 1, kPermissionLine, {}, ""},
      {{"key", "nosuchkey"}, {}, 2, "unknown key: nosuchkey\n", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " +
                 ::testing::PrintToString(c.environment));
    Launch launch = tool(kRecorded, c.args);
    launch.environment = c.environment;
    launch.trace = true;
    const Ending ending = run(launch);
    SCOPED_TRACE("trace:\n" + ending.trace);
    EXPECT_EQ(ending.signal, 0) << describe(ending);
    EXPECT_EQ(ending.exitCode, c.status);
    EXPECT_EQ(ending.err, c.err);
    EXPECT_EQ(ending.out, "");

    const std::vector<TraceLine> posts = linesOf(parseTrace(ending.trace), "post");
    ASSERT_EQ(posts.size(), c.posts.size());
    for (size_t i = 0; i < posts.size(); ++i) {
      EXPECT_NE(posts[i].text.find(" " + c.posts[i] + " "), std::string::npos)
          << "post " << i + 1 << ": " << posts[i].text;
      if (i > 0) {
        EXPECT_GE(posts[i].field.at("t") - posts[i - 1].field.at("t"), kMinPauseNs)
            << "between posts " << i << " and " << i + 1;
      }
    }
    EXPECT_NE(ending.trace.find(c.alsoInTrace), std::string::npos);
    EXPECT_EQ(traceOwnershipBreach(ending.trace), "");
  }
}

// Whether the binaries under test carry AddressSanitizer, which reserves
// terabytes of address space for its shadow memory as the process starts.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The least address space, to a page, in which `launch` gets as far as
// asking the permission; 0 when even 64 MiB is not enough. Held to it, the
// tool has less than a page to spare: any allocation it tried would fail.
rlim_t leastAddressSpace(Launch launch) {
  constexpr rlim_t kPage = 4096;
  launch.trace = true;
  const auto starts = [&](rlim_t bytes) {
    launch.addressSpace = bytes;
    return run(launch).trace.find("preflight ") != std::string::npos;
  };
  rlim_t low = 0;  // never enough
  rlim_t high = rlim_t{64} << 20;
  if (!starts(high)) return 0;
  while (high - low > kPage) {
    const rlim_t middle = (low + high) / 2 / kPage * kPage;
    (starts(middle) ? high : low) = middle;
  }
  return high;
}

// A 100 KiB key name with position marks all along, so that a lost, repeated
// or reordered piece shows, and '%' sequences, so that formatting shows too.
std::string hugeKeyName() {
  std::string name;
  for (int mark = 0; name.size() < 100 * 1024; ++mark) {
    name += std::to_string(mark) + "%s%n,";
  }
  name.resize(100 * 1024);
  return name;
}

// `actual` is `expected`, or where they part, without dumping 100 KiB.
std::string textBreach(const std::string& what, const std::string& actual,
                       const std::string& expected) {
  if (actual == expected) return "";
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return what + " differs from byte " + std::to_string(at) + " (" +
         std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size()) +
         "): " + ::testing::PrintToString(actual.substr(at, 60)) + " instead of " +
         ::testing::PrintToString(expected.substr(at, 60)) + "; ";
}

TEST(HostileSurroundings, EveryCaseKeepsItsDocumentedStatus) {
  struct Case {
    std::string what;
    Launch launch;
    int status;
    std::string err;  // what standard error gets, when it is a pipe
    // When traced: each post in order, as "key=.. down=.. flags=.." of its
    // trace line.
    std::vector<std::string> posts;
  };
  std::vector<Case> cases;

  // Streams that cannot take the message, or are not there at all.
  struct Command {
    const char* what;
    Launch launch;
    int status;
    std::string line;
  };
  const std::vector<Command> commands = {
      {"usage error", tool(kTool, {"paste", "x"}), 2, keypress_test::usageLine()},
      {"no permission", tool(kTool, {"scroll", "1", "2"}), 1, kPermissionLine},
      {"unknown key", tool(kRecorded, {"key", "nosuchkey", "cmd"}), 2,
       "unknown key: nosuchkey\n"},
  };
  struct Surroundings {
    const char* what;
    Stream in, out, err;
  };
  const std::vector<Surroundings> surroundings = {
      {"standard error closed", Stream::kDevNull, Stream::kPipe, Stream::kClosed},
      {"standard error a pipe nobody reads", Stream::kDevNull, Stream::kPipe,
       Stream::kBrokenPipe},
      {"standard error /dev/full", Stream::kDevNull, Stream::kPipe, Stream::kDevFull},
      {"standard output closed", Stream::kDevNull, Stream::kClosed, Stream::kPipe},
      {"standard input closed", Stream::kClosed, Stream::kPipe, Stream::kPipe},
      {"all three closed", Stream::kClosed, Stream::kClosed, Stream::kClosed},
  };
  for (const Surroundings& s : surroundings) {
    for (const Command& command : commands) {
      Launch launch = command.launch;
      launch.in = s.in;
      launch.out = s.out;
      launch.err = s.err;
      cases.push_back({std::string(command.what) + ", " + s.what, launch, command.status,
                       command.line, {}});
    }
  }

  // A key name far longer than any line a caller reads at once: it comes
  // back whole, in its one line.
  const std::string name = hugeKeyName();
  cases.push_back({"a key name of 100 KiB", tool(kRecorded, {"key", name, "cmd"}), 2,
                   "unknown key: " + name + "\n", {}});

  // No memory to spare: the modifier list is never copied, so the key can
  // only go out with its modifiers. A launcher (valgrind) and
  // AddressSanitizer need far more room than this case leaves, so it runs
  // only in the plain build, without a launcher.
  int leftOut = 0;
  if (kLauncher.empty() && !kAddressSanitizer) {
    Launch starved = tool(kRecorded, {"key", "w", "cmd"});
    starved.trace = true;
    starved.addressSpace = leastAddressSpace(starved);
    ASSERT_NE(starved.addressSpace, 0u) << "the tool does not start in 64 MiB";
    cases.push_back({"key w cmd in the least address space it starts in", starved, 0, "",
                     {"key=13 down=1 flags=0x100000", "key=13 down=0 flags=0x100000"}});
  } else {
    ++leftOut;
  }

  int passed = 0;
  for (const Case& c : cases) {
    const Ending ending = run(c.launch);
    std::string breach;
    if (ending.signal != 0 || ending.exitCode != c.status) {
      breach += describe(ending) + ", expected status " + std::to_string(c.status) + "; ";
    }
    if (c.launch.err == Stream::kPipe) breach += textBreach("standard error", ending.err, c.err);
    if (c.launch.out == Stream::kPipe) breach += textBreach("standard output", ending.out, "");
    if (c.launch.trace) {
      const std::vector<TraceLine> posts = linesOf(parseTrace(ending.trace), "post");
      bool same = posts.size() == c.posts.size();
      for (size_t i = 0; same && i < posts.size(); ++i) {
        same = posts[i].text.find(" " + c.posts[i] + " ") != std::string::npos;
      }
      if (!same) breach += "posts other than expected, trace:\n" + ending.trace + "; ";
      const std::string ownership = traceOwnershipBreach(ending.trace);
      if (!ownership.empty()) breach += ownership + "; ";
    }
    if (c.launch.addressSpace != RLIM_INFINITY) {
      // Proof that the room was really that tight: a page less, no start.
      Launch tighter = c.launch;
      tighter.addressSpace -= 4096;
      if (run(tighter).trace.find("preflight ") != std::string::npos) {
        breach += "the tool also starts with a page less; ";
      }
    }
    EXPECT_EQ(breach, "") << c.what;
    passed += breach.empty() ? 1 : 0;
  }
  printf("[ figures  ] hostile surroundings: %d of %zu cases passed", passed, cases.size());
  if (leftOut > 0) printf(" (%d left out: no room for the launcher or sanitizer)", leftOut);
  printf("\n");
}

// The chords that hold Command down, and how many posts each makes.
struct Chord {
  Args args;
  size_t posts;
};
const std::vector<Chord> kChords = {{{"paste"}, 4}, {{"key", "c", "cmd"}, 2}};
const int kInterruptingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Starts `chord` and sends `sig` as soon as the trace shows a line of
// `trigger` kind. Returns the ending and when kill() had returned.
std::pair<Ending, int64_t> interrupt(const Chord& chord, int sig, const std::string& trigger) {
  Launch launch = tool(kRecorded, chord.args);
  launch.trace = true;
  launch.interruption.signal = sig;
  launch.interruption.afterLine = trigger;
  const Ending ending = run(launch);
  EXPECT_NE(ending.interruptedAt, 0) << "no '" << trigger << "' line to send the signal on";
  return {ending, ending.interruptedAt};
}

TEST(InterruptedChord, ASignalAfterTheFirstPostWaitsForTheWholeChord) {
  constexpr int kAttempts = 10;
  for (const Chord& chord : kChords) {
    for (const int sig : kInterruptingSignals) {
      SCOPED_TRACE(::testing::PrintToString(chord.args) + " " + strsignal(sig));
      // The signal must leave before the last post for the run to show
      // anything; on a loaded machine it may come too late, and then the
      // attempt is repeated. Every attempt must be whole all the same.
      bool midChord = false;
      for (int attempt = 0; attempt < kAttempts && !midChord; ++attempt) {
        const auto [ending, sentAt] = interrupt(chord, sig, "post");
        SCOPED_TRACE("trace:\n" + ending.trace);
        const std::vector<TraceLine> posts = linesOf(parseTrace(ending.trace), "post");
        ASSERT_EQ(posts.size(), chord.posts) << describe(ending);
        for (size_t i = 1; i < posts.size(); ++i) {
          EXPECT_GE(posts[i].field.at("t") - posts[i - 1].field.at("t"), kMinPauseNs);
        }
        EXPECT_EQ(traceOwnershipBreach(ending.trace), "");
        EXPECT_EQ(ending.err, "");
        midChord = sentAt < posts.back().field.at("t");
        if (midChord) {
          EXPECT_EQ(ending.signal, sig) << describe(ending);
        } else {
          EXPECT_TRUE(ending.signal == sig || ending.exitCode == 0) << describe(ending);
        }
      }
      EXPECT_TRUE(midChord) << "in " << kAttempts
                            << " attempts the signal never left before the last post";
    }
  }
}

TEST(InterruptedChord, ASignalAroundTheStartPostsAllOrNothing) {
  // Sent as soon as the permission is asked, the signal may end the run
  // before the first post, or be held from it on: never in between.
  for (const Chord& chord : kChords) {
    for (const int sig : kInterruptingSignals) {
      SCOPED_TRACE(::testing::PrintToString(chord.args) + " " + strsignal(sig));
      const auto [ending, sentAt] = interrupt(chord, sig, "preflight");
      SCOPED_TRACE("trace:\n" + ending.trace);
      const std::vector<TraceLine> posts = linesOf(parseTrace(ending.trace), "post");
      EXPECT_TRUE(posts.empty() || posts.size() == chord.posts) << posts.size() << " posts";
      if (!posts.empty()) {
        EXPECT_EQ(traceOwnershipBreach(ending.trace), "");
      }
      // Only a signal that left after the last post may have come too late.
      if (posts.size() != chord.posts || sentAt < posts.back().field.at("t")) {
        EXPECT_EQ(ending.signal, sig) << describe(ending);
      } else {
        EXPECT_TRUE(ending.signal == sig || ending.exitCode == 0) << describe(ending);
      }
    }
  }
}

TEST(InterruptedChord, SpreadOutSignalsNeverCutAChordOrLeaveAKeyDown) {
  // Hundreds of runs, each sent one signal at a moment of its own: one in
  // four during start-up, the rest from the permission query to beyond the
  // last post. The children run in parallel batches; their pauses are
  // sleeps, so a batch costs little more than one run. Under a launcher
  // (valgrind) each run costs a good part of a second, so fewer are made.
  const int runs = kLauncher.empty() ? 480 : 48;
  constexpr int kParallel = 8;
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  // The chords' posts in order, as key code and key-down.
  const std::vector<std::vector<std::pair<long long, long long>>> transitions = {
      {{55, 1}, {9, 1}, {9, 0}, {55, 0}}, {{8, 1}, {8, 0}}};
  ASSERT_EQ(transitions.size(), kChords.size());

  const int combinations = static_cast<int>(kChords.size()) * 3;
  const int perCombination = runs / combinations;
  std::vector<Launch> launches;
  for (int i = 0; i < runs; ++i) {
    const Chord& chord = kChords[static_cast<size_t>(i) % kChords.size()];
    Launch launch = tool(kRecorded, chord.args);
    launch.trace = true;
    launch.interruption.signal = signals[(i / 2) % 3];
    const int slot = i / combinations;  // this run's place among its kind
    const double place = (slot + 0.5) / perCombination;
    if (slot % 4 == 0) {
      launch.interruption.delayNs = static_cast<int64_t>(place * 3e6);
    } else {
      const double span = static_cast<double>(chord.posts - 1) * kMinPauseNs;
      launch.interruption.afterLine = "preflight";
      launch.interruption.delayNs = static_cast<int64_t>(place * 1.2 * span);
    }
    launches.push_back(launch);
  }

  std::vector<Ending> endings(launches.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kParallel; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < launches.size();) endings[i] = run(launches[i]);
    });
  }
  for (std::thread& worker : workers) worker.join();

  int signalled = 0, beforeFirstPost = 0, midChord = 0, lateOrNever = 0;
  int endedBySignal = 0, cutInHalf = 0, leftAKeyDown = 0;
  for (size_t i = 0; i < launches.size(); ++i) {
    const Launch& launch = launches[i];
    const Ending& ending = endings[i];
    const auto& expected = transitions[i % kChords.size()];
    const int sig = launch.interruption.signal;
    SCOPED_TRACE("run " + std::to_string(i) + ": " + ::testing::PrintToString(launch.argv) +
                 ", " + strsignal(sig) + " " + std::to_string(launch.interruption.delayNs) +
                 " ns after " +
                 (launch.interruption.afterLine.empty() ? "the start"
                                                        : launch.interruption.afterLine) +
                 "\ntrace:\n" + ending.trace);
    const std::vector<TraceLine> posts = linesOf(parseTrace(ending.trace), "post");

    std::map<long long, int> held;  // key code: downs posted less ups posted
    for (const TraceLine& post : posts) {
      held[post.field.at("key")] += post.field.at("down") ? 1 : -1;
    }
    bool keyDown = false;
    for (const auto& [key, count] : held) keyDown = keyDown || count > 0;
    leftAKeyDown += keyDown ? 1 : 0;

    const bool whole = posts.size() == expected.size();
    cutInHalf += !posts.empty() && !whole ? 1 : 0;
    EXPECT_TRUE(posts.empty() || whole) << posts.size() << " posts";
    if (whole) {
      for (size_t p = 0; p < posts.size(); ++p) {
        EXPECT_EQ(posts[p].field.at("key"), expected[p].first) << "post " << p + 1;
        EXPECT_EQ(posts[p].field.at("down"), expected[p].second) << "post " << p + 1;
        if (p > 0) {
          EXPECT_GE(posts[p].field.at("t") - posts[p - 1].field.at("t"), kMinPauseNs);
        }
      }
      EXPECT_EQ(traceOwnershipBreach(ending.trace), "");
    }
    EXPECT_EQ(ending.err, "");
    EXPECT_EQ(ending.out, "");

    const int64_t sent = ending.interruptedAt;
    signalled += sent != 0 ? 1 : 0;
    endedBySignal += ending.signal == sig ? 1 : 0;
    if (sent == 0 || (whole && sent >= posts.back().field.at("t"))) {
      ++lateOrNever;  // too late to matter: the run may have ended first
      EXPECT_TRUE(ending.signal == sig || (whole && ending.exitCode == 0)) << describe(ending);
    } else {
      ++(posts.empty() || sent < posts.front().field.at("t") ? beforeFirstPost : midChord);
      EXPECT_EQ(ending.signal, sig) << describe(ending);
    }
  }
  EXPECT_EQ(leftAKeyDown, 0);
  // Unless a good share of the signals left mid-chord, the sweep proved little.
  EXPECT_GE(midChord, runs / 10) << "too few signals left between the first and the last post";
  printf("[ figures  ] interrupted chords: %d runs, %d signalled while running; the "
         "signal left before the first post in %d, mid-chord in %d, after the last post "
         "or not at all in %d; %d ended by the signal; runs cut in half: %d; runs that "
         "left a key down: %d\n",
         runs, signalled, beforeFirstPost, midChord, lateOrNever, endedBySignal, cutInHalf,
         leftAKeyDown);
}

}  // namespace
