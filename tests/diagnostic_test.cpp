// The one-line diagnostic, written to a standard error that fights back:
// a full non-blocking pipe, a blocking one under a hail of signals, a pipe
// nobody reads, a pipe nobody will ever drain.
#include "base/diagnostic.h"

#include "cli/dispatch.h"
#include "recording_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Points descriptor 2 at `fd` until restore() or destruction.
class StandardErrorRedirect {
 public:
  explicit StandardErrorRedirect(int fd) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
  }
  StandardErrorRedirect(const StandardErrorRedirect&) = delete;
  StandardErrorRedirect& operator=(const StandardErrorRedirect&) = delete;
  ~StandardErrorRedirect() { restore(); }

  bool ok() const { return saved_ >= 0; }
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

void setNonBlocking(int fd, bool nonBlocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Writes into `fd` until the pipe takes no more, and returns what it wrote.
std::string fillPipe(int fd) {
  setNonBlocking(fd, true);
  std::string written;
  for (;;) {
    const std::string chunk = "<fill " + std::to_string(written.size()) + ">";
    const ssize_t n = write(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    written.append(chunk, 0, static_cast<size_t>(n));
  }
  return written;
}

// "" when `got` is `expected`, otherwise where they part.
std::string difference(const std::string& got, const std::string& expected) {
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  if (at == got.size() && at == expected.size()) return "";
  return "got " + std::to_string(got.size()) + " bytes, expected " +
         std::to_string(expected.size()) + "; they differ from byte " + std::to_string(at);
}

// A detail of `size` bytes with position marks all along, and format
// directives that must stay data.
std::string markedDetail(size_t size) {
  std::string detail;
  for (int mark = 0; detail.size() < size; ++mark) detail += std::to_string(mark) + "%s%n|";
  detail.resize(size);
  return detail;
}

volatile sig_atomic_t gInterruptions = 0;
void countInterruption(int) { gInterruptions = gInterruptions + 1; }

TEST(DiagnosticLine, ArrivesWholeThroughAPipeThatTakesLittleAtATime) {
  const size_t kHuge = 100 * 1024;
  // A detail too long for the line is shown up to 512 bytes of line in all,
  // "..." included.
  const std::string shortened = "unknown key: " + markedDetail(512 - 1 - 13 - 3) + "...\n";
  struct Case {
    const char* what;
    std::string text;
    std::string detail;
    bool startFull;    // the pipe is full before the line is written
    bool nonBlocking;  // O_NONBLOCK on the pipe, hence EAGAIN when full
    bool interrupted;  // signals without SA_RESTART hit the writer meanwhile
    std::string line;  // what arrives after the pipe's earlier contents
  };
  const std::vector<Case> cases = {
      {"format directives are data, a NUL is escaped", "unknown key: ",
       std::string("%s%n%x%%\0after", 14), true, true, false,
       "unknown key: %s%n%x%%\\x00after\n"},
      {"nothing but the newline", "", "", true, true, false, "\n"},
      {"text alone", "macOS Accessibility permission is not active", "", true, true, false,
       "macOS Accessibility permission is not active\n"},
      {"100 KiB into an empty pipe", "unknown key: ", markedDetail(kHuge), false, true,
       false, shortened},
      {"100 KiB behind a full pipe", "unknown key: ", markedDetail(kHuge), true, true, false,
       shortened},
      {"100 KiB through a blocking pipe, interrupted", "unknown key: ",
       markedDetail(kHuge), true, false, true, shortened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string before = c.startFull ? fillPipe(ends[1]) : "";
    setNonBlocking(ends[1], c.nonBlocking);

    // Drains slowly, a little at a time, so that the writer keeps meeting a
    // full pipe.
    std::string got;
    std::thread reader([&got, fd = ends[0]] {
      char buffer[1024];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          got.append(buffer, static_cast<size_t>(n));
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        } else if (n == 0 || errno != EINTR) {
          return;
        }
      }
    });

    struct sigaction interruption = {};
    interruption.sa_handler = countInterruption;  // no SA_RESTART
    struct sigaction previousUsr1;
    sigaction(SIGUSR1, &interruption, &previousUsr1);
    std::atomic<bool> done{false};
    std::thread interrupter;
    if (c.interrupted) {
      interrupter = std::thread([&done, writer = pthread_self()] {
        while (!done) {
          pthread_kill(writer, SIGUSR1);
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    }

    {
      StandardErrorRedirect redirect(ends[1]);
      close(ends[1]);  // descriptor 2 holds the write end alone now
      EXPECT_TRUE(redirect.ok());
      keypress::writeDiagnosticLine(c.text, c.detail);
      done = true;
      if (interrupter.joinable()) interrupter.join();
    }  // descriptor 2 is back; the reader meets the end of the pipe
    reader.join();
    close(ends[0]);
    sigaction(SIGUSR1, &previousUsr1, nullptr);

    EXPECT_EQ(difference(got, before + c.line), "");
  }
}

// How SIGPIPE is disposed of before the line is written.
enum class SigpipeBefore { kDefault, kIgnored, kHandled, kBlocked };

volatile sig_atomic_t gSigpipes = 0;
void countSigpipe(int) { gSigpipes = gSigpipes + 1; }

// Writes a line into a pipe whose read end is closed, with SIGPIPE disposed
// of as `before` says; returns "" when the call came back, let no SIGPIPE
// through and left the disposition as it found it, or else what went wrong.
std::string writeToNoReader(SigpipeBefore before) {
  struct sigaction wanted = {};
  wanted.sa_handler = before == SigpipeBefore::kDefault   ? SIG_DFL
                      : before == SigpipeBefore::kIgnored ? SIG_IGN
                                                          : countSigpipe;
  if (before == SigpipeBefore::kHandled) {
    wanted.sa_flags = SA_RESTART;
    sigaddset(&wanted.sa_mask, SIGUSR2);
  }
  sigaction(SIGPIPE, &wanted, nullptr);
  sigset_t sigpipeOnly;
  sigemptyset(&sigpipeOnly);
  sigaddset(&sigpipeOnly, SIGPIPE);
  if (before == SigpipeBefore::kBlocked) {
    pthread_sigmask(SIG_BLOCK, &sigpipeOnly, nullptr);
  }
  struct sigaction expected;
  sigaction(SIGPIPE, nullptr, &expected);
  gSigpipes = 0;

  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  close(ends[0]);
  {
    StandardErrorRedirect redirect(ends[1]);
    close(ends[1]);
    if (!redirect.ok()) return "cannot redirect standard error";
    keypress::writeDiagnosticLine("nobody reads ", "this line");
  }

  struct sigaction after;
  sigaction(SIGPIPE, nullptr, &after);
  std::string wrong;
  if (after.sa_handler != expected.sa_handler) wrong += "handler changed; ";
  if (after.sa_flags != expected.sa_flags) wrong += "flags changed; ";
  if (sigismember(&after.sa_mask, SIGUSR2) != sigismember(&expected.sa_mask, SIGUSR2)) {
    wrong += "mask changed; ";
  }
  if (gSigpipes != 0) wrong += "the handler saw SIGPIPE; ";
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE)) wrong += "SIGPIPE left pending; ";
  // A SIGPIPE left pending behind the mask would end the child here.
  pthread_sigmask(SIG_UNBLOCK, &sigpipeOnly, nullptr);
  return wrong;
}

TEST(DiagnosticLine, AReaderlessPipeLosesTheLineButNotTheProcess) {
  // In a child of the test: with SIGPIPE at its default, a fault would end
  // the whole suite instead of failing this test.
  struct Case {
    const char* what;
    SigpipeBefore before;
  };
  const Case cases[] = {
      {"SIGPIPE at its default", SigpipeBefore::kDefault},
      {"SIGPIPE ignored", SigpipeBefore::kIgnored},
      {"SIGPIPE handled", SigpipeBefore::kHandled},
      {"SIGPIPE blocked at its default", SigpipeBefore::kBlocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          const std::string wrong = writeToNoReader(c.before);
          fprintf(stderr, "%s", wrong.c_str());
          fflush(stderr);
          _exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A pipe that is never drained: the run must give the line up within its
// bound, keep its status, and leave the pipe's flags (shared with the
// caller) as they were. The bound asserted is generous: it catches a hang,
// not a slow run.
TEST(DiagnosticLine, APipeNobodyDrainsHoldsTheRunOnlyBriefly) {
  struct Case {
    const char* what;
    bool nonBlocking;
    size_t drained;  // bytes read once from the full pipe: less than the line
  };
  const Case cases[] = {
      {"full, blocking", false, 0},
      {"full, non-blocking", true, 0},
      {"room for less than the line, blocking", false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string contents = fillPipe(ends[1]);
    setNonBlocking(ends[1], c.nonBlocking);
    if (c.drained > 0) {
      std::string head(c.drained, '\0');
      ASSERT_EQ(read(ends[0], &head[0], head.size()), static_cast<ssize_t>(c.drained));
      contents.erase(0, c.drained);
    }
    const int flagsBefore = fcntl(ends[1], F_GETFL);

    recording::reset({});
    const char* argv[] = {"dulvix-keypress", "key", "nope"};
    keypress::ExitStatus status;
    const auto start = std::chrono::steady_clock::now();
    {
      StandardErrorRedirect redirect(ends[1]);
      ASSERT_TRUE(redirect.ok());
      status = keypress::runCommandLine(3, argv);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    const int flagsAfter = fcntl(ends[1], F_GETFL);
    close(ends[1]);

    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    close(ends[0]);

    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(status, keypress::ExitStatus::kCommandLineError);
    EXPECT_EQ(flagsAfter, flagsBefore);
    // Never a part of the line: all of it or none.
    const std::string afterFill = got.substr(0, std::min(got.size(), contents.size()));
    EXPECT_EQ(difference(afterFill, contents), "");
    const std::string tail = got.size() > contents.size() ? got.substr(contents.size()) : "";
    EXPECT_TRUE(tail.empty() || tail == "unknown key: nope\n") << tail;
  }
}

}  // namespace
