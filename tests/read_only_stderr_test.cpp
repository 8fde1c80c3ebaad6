// The tool with a standard error its caller opened for reading only: the
// line goes nowhere (not even through a description of the tool's own,
// which would write where the caller gave no right to), and the status is
// the run's own. A descriptor opened for writing, alone or with reading,
// gets the line; each kind of standard error (a pipe, a terminal, a file)
// is tried with each access mode.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_vocabulary.h"
#include "tool_process.h"

namespace keypress_test {
namespace {

// How the caller opened the descriptor it hands over as standard error.
struct Access {
  const char* what;
  int flags;        // O_RDONLY, O_WRONLY, O_RDWR, or O_PATH where there is one
  bool getsTheLine;
};

std::vector<Access> accessModes() {
  std::vector<Access> modes = {
      {"read only", O_RDONLY, false},
      {"write only", O_WRONLY, true},
      {"read and write", O_RDWR, true},
  };
#if defined(O_PATH)
  // Names the file and grants neither reading nor writing.
  modes.push_back({"O_PATH", O_PATH, false});
#endif
  return modes;
}

struct Command {
  const char* what;
  Launch launch;
  int status;
  std::string line;
};

std::vector<Command> commands() {
  return {
      {"unknown key", tool(kRecordedTool, {"key", "nosuchkey"}), 2, "unknown key: nosuchkey\n"},
      {"no permission", refusedTool({"scroll", "0", "-3"}), 1, refusalLine()},
  };
}

// `fd` opened anew with `flags`: another open file description of the same
// pipe, in that access mode. Only Linux opens one through /proc; -1
// elsewhere.
int reopened(int fd, int flags) {
#if defined(__linux__)
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
#else
  (void)fd;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// Everything `fd` has to read within `waitMs`, read without blocking.
std::string drain(int fd, int waitMs) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string got;
  pollfd one = {fd, POLLIN, 0};
  while (poll(&one, 1, waitMs) > 0 && (one.revents & POLLIN) != 0) {
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    waitMs = 0;  // what is left, arrived by now
  }
  return got;
}

// Runs `command` with `standardError` as its descriptor 2; "" when the
// status was the command's own, otherwise what it was.
std::string statusBreach(Command command, int standardError) {
  command.launch.errFile = standardError;
  const Ending ending = run(command.launch);
  if (ending.signal == 0 && ending.exitCode == command.status) return "";
  return describe(ending) + ", expected status " + std::to_string(command.status) + "; ";
}

TEST(ReadOnlyStandardError, APipeOpenedForReadingOnlyGetsNothing) {
  for (const Access& access : accessModes()) {
#if !defined(__linux__)
    // Another description of a pipe's end is had through Linux's /proc.
    if (access.flags != O_RDONLY && access.flags != O_WRONLY) continue;
#endif
    for (const Command& command : commands()) {
      SCOPED_TRACE(std::string(command.what) + ", a pipe opened " + access.what);
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
      // The pipe's own ends are read only and write only; the other modes
      // are descriptions of the test's own on the same pipe.
      const int standardError = access.flags == O_RDONLY   ? ends[0]
                                : access.flags == O_WRONLY ? ends[1]
                                                           : reopened(ends[1], access.flags);
      if (standardError < 0) {
        ADD_FAILURE() << "the pipe cannot be opened " << access.what << ": " << strerror(errno);
      } else {
        EXPECT_EQ(statusBreach(command, standardError), "");
        const std::string got = drain(ends[0], 0);
        EXPECT_EQ(textBreach("the pipe", got, access.getsTheLine ? command.line : ""), "");
      }
      if (standardError != ends[0] && standardError != ends[1]) close(standardError);
      close(ends[0]);
      close(ends[1]);
    }
  }
}

// A terminal passes the line to the controlling side as it goes out (a
// newline as carriage return and newline): what arrived there shows where
// the line went, within a wait long enough for the pseudo-terminal to hand
// it over.
TEST(ReadOnlyStandardError, ATerminalOpenedForReadingOnlyGetsNothing) {
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0 || grantpt(probe) != 0 || unlockpt(probe) != 0 || ptsname(probe) == nullptr) {
    const std::string why = strerror(errno);
    if (probe >= 0) close(probe);
    GTEST_SKIP() << "no pseudo-terminal to be had (is /dev/pts mounted?): " << why;
  }
  const int probeTerminal = open(ptsname(probe), O_RDWR | O_NOCTTY);
  const std::string why = strerror(errno);
  close(probe);
  if (probeTerminal < 0) GTEST_SKIP() << "the pseudo-terminal's side cannot be opened: " << why;
  close(probeTerminal);

  for (const Access& access : accessModes()) {
    for (const Command& command : commands()) {
      SCOPED_TRACE(std::string(command.what) + ", a terminal opened " + access.what);
      const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(controller, 0);
      ASSERT_EQ(grantpt(controller), 0);
      ASSERT_EQ(unlockpt(controller), 0);
      const char* name = ptsname(controller);
      ASSERT_NE(name, nullptr);
      const int standardError = open(name, access.flags | O_NOCTTY | O_CLOEXEC);
      if (standardError < 0) {
        ADD_FAILURE() << "the terminal cannot be opened " << access.what << ": "
                      << strerror(errno);
      } else {
        EXPECT_EQ(statusBreach(command, standardError), "");
        std::string got = drain(controller, 300);
        std::string expected = command.line;
        if (access.getsTheLine) expected.insert(expected.size() - 1, "\r");
        EXPECT_EQ(textBreach("the terminal", got, access.getsTheLine ? expected : ""), "");
        close(standardError);
      }
      close(controller);
    }
  }
}

TEST(ReadOnlyStandardError, AFileOpenedForReadingOnlyGetsNothing) {
  char directory[] = "/tmp/keypress-read-only-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/stderr";
  for (const Access& access : accessModes()) {
    for (const Command& command : commands()) {
      SCOPED_TRACE(std::string(command.what) + ", a file opened " + access.what);
      const int created = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(created, 0);
      close(created);
      const int standardError = open(path.c_str(), access.flags | O_CLOEXEC);
      ASSERT_GE(standardError, 0) << strerror(errno);
      EXPECT_EQ(statusBreach(command, standardError), "");
      close(standardError);
      const int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      const std::string got = drain(reader, 0);
      close(reader);
      EXPECT_EQ(textBreach("the file", got, access.getsTheLine ? command.line : ""), "");
    }
  }
  unlink(path.c_str());
  rmdir(directory);
}

}  // namespace
}  // namespace keypress_test
