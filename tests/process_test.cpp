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

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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

// Moves `fd` above every descriptor the child is given (0 to kTraceFd),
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
};

struct Ending {
  int exitCode = -1;  // when the child exited
  int signal = 0;     // when a signal ended it
  std::string out, err, trace;
};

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
      if (pipe(ends) != 0) break;  // lifted() marks both close-on-exec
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

// Called each time the trace grows, while the child is not yet reaped (its
// pid cannot have been reused).
using TraceWatcher = std::function<void(pid_t, const std::string& trace)>;

// Runs `launch` to its end, reading every pipe concurrently so that no
// amount of output can stall the child.
Ending run(const Launch& launch, const TraceWatcher& watcher = nullptr) {
  Ending ending;

  // Everything the child needs is built before fork: after it, the child
  // makes only async-signal-safe calls.
  std::vector<const char*> argv;
  for (const std::string& argument : launch.argv) argv.push_back(argument.c_str());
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
  const Stream wanted[] = {launch.in, launch.out, launch.err,
                           launch.trace ? Stream::kPipe : Stream::kClosed};
  // -1: closed in the child; -2: left as it is.
  const int sources[] = {
      in.child.get(), out.child.get(), err.child.get(),
      launch.trace ? trace.child.get() : -2,
  };
  for (int target = 0; target < 3 + (launch.trace ? 1 : 0); ++target) {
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
    for (int target = 0; target < 4; ++target) {
      if (sources[target] >= 0) dup2(sources[target], target);  // clears CLOEXEC
    }
    for (int target = 0; target < 4; ++target) {
      if (sources[target] == -1) close(target);
    }
    // The tool starts as under a shell: default dispositions, nothing
    // blocked. No core file when a test ends it with SIGQUIT.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      sigaction(sig, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execve(launch.program.c_str(), const_cast<char* const*>(argv.data()),
           const_cast<char* const*>(envp.data()));
    _exit(127);
  }

  in.child.reset();
  in.parent.reset();
  out.child.reset();
  err.child.reset();
  trace.child.reset();

  struct Reading {
    Fd* fd;
    std::string* into;
  };
  std::vector<Reading> readings;
  if (out.parent.get() >= 0) readings.push_back({&out.parent, &ending.out});
  if (err.parent.get() >= 0) readings.push_back({&err.parent, &ending.err});
  if (trace.parent.get() >= 0) readings.push_back({&trace.parent, &ending.trace});

  while (!readings.empty()) {
    std::vector<pollfd> waiting;
    for (const Reading& reading : readings) waiting.push_back({reading.fd->get(), POLLIN, 0});
    const int ready = poll(waiting.data(), waiting.size(), kHangGuardMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ADD_FAILURE() << "the child said nothing for " << kHangGuardMs << " ms; killed";
      kill(pid, SIGKILL);
      break;
    }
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
    if (traceGrew && watcher) watcher(pid, ending.trace);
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

TEST(HostileSurroundings, NoStreamCanChangeTheStatusOrKillTheRun) {
  struct Command {
    const char* what;
    Launch launch;
    int status;
    std::string line;  // what standard error gets, when it can take it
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
      SCOPED_TRACE(std::string(command.what) + ", " + s.what);
      Launch launch = command.launch;
      launch.in = s.in;
      launch.out = s.out;
      launch.err = s.err;
      const Ending ending = run(launch);
      EXPECT_EQ(ending.signal, 0) << describe(ending);
      EXPECT_EQ(ending.exitCode, command.status) << describe(ending);
      if (s.err == Stream::kPipe) {
        EXPECT_EQ(ending.err, command.line);
      }
      if (s.out == Stream::kPipe) {
        EXPECT_EQ(ending.out, "");
      }
    }
  }
}

TEST(RecordedTool, AHugeKeyNameComesBackWholeInItsLine) {
  // Position marks all along, so that a lost, repeated or reordered piece
  // shows; '%' sequences, so that formatting the name would show too.
  std::string name;
  for (int mark = 0; name.size() < 100 * 1024; ++mark) {
    name += std::to_string(mark) + "%s%n,";
  }
  name.resize(100 * 1024);
  const Ending ending = run(tool(kRecorded, {"key", name, "cmd"}));
  EXPECT_EQ(ending.signal, 0) << describe(ending);
  EXPECT_EQ(ending.exitCode, 2);
  EXPECT_EQ(ending.out, "");
  ASSERT_EQ(ending.err.size(), name.size() + 14);
  EXPECT_TRUE(ending.err == "unknown key: " + name + "\n");  // 100 KiB: no dump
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
  int64_t sentAt = 0;
  const Ending ending = run(launch, [&](pid_t pid, const std::string& trace) {
    if (sentAt == 0 && ("\n" + trace).find("\n" + trigger + " ") != std::string::npos) {
      kill(pid, sig);
      sentAt = monotonicNow();
    }
  });
  EXPECT_NE(sentAt, 0) << "no '" << trigger << "' line to send the signal on";
  return {ending, sentAt};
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

}  // namespace
