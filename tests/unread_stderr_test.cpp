// The tool with standard error on a full pipe or a terminal whose reader
// never reads: the run gives its line up and ends with its status, and
// leaves the file status flags, shared with its caller, as they were.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_vocabulary.h"
#include "tool_process.h"

namespace keypress_test {
namespace {

// Far beyond the tool's own bound of about a second, so that only a run
// that waits on its reader fails.
constexpr int64_t kGenerousBoundMs = 5000;

// A pipe filled to the last byte, its write end blocking or not. Both ends
// are closed on destruction; nothing ever reads.
class FullPipe {
 public:
  explicit FullPipe(bool nonBlocking) {
    if (pipe(ends_) != 0) return;
    for (int end : ends_) fcntl(end, F_SETFD, FD_CLOEXEC);
    const int flags = fcntl(ends_[1], F_GETFL);
    fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
    // Pages first, then single bytes fill what a page at a time cannot.
    const std::vector<char> page(4096, 'x');
    while (write(ends_[1], page.data(), page.size()) > 0) {
    }
    while (write(ends_[1], "x", 1) > 0) {
    }
    full_ = errno == EAGAIN || errno == EWOULDBLOCK;
    fcntl(ends_[1], F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;
  ~FullPipe() {
    close(ends_[0]);
    close(ends_[1]);
  }

  bool full() const { return full_; }
  int writeEnd() const { return ends_[1]; }
  int flags() const { return fcntl(ends_[1], F_GETFL); }

 private:
  int ends_[2] = {-1, -1};
  bool full_ = false;
};

// A pseudo-terminal whose reader (the terminal's side) never reads: its
// output filled, then `room` bytes read off, so that the terminal has room
// for a little, not for a whole line. Both sides are closed on destruction.
// A machine may have no pseudo-terminals to give (a root without /dev/pts
// mounted): then unavailable() says which step failed.
class StalledTerminal {
 public:
  explicit StalledTerminal(size_t room) {
    controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller_ < 0) {
      noTerminal("posix_openpt");
      return;
    }
    if (grantpt(controller_) != 0) {
      noTerminal("grantpt");
      return;
    }
    if (unlockpt(controller_) != 0) {
      noTerminal("unlockpt");
      return;
    }
    const char* name = ptsname(controller_);
    if (name == nullptr) {
      noTerminal("ptsname");
      return;
    }
    // Left in its usual mode, where a newline goes out as two bytes.
    terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal_ < 0) {
      noTerminal(std::string("opening ") + name);
      return;
    }
    while (write(terminal_, "x", 1) > 0) {
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    char drained[512];
    size_t left = room;
    while (left > 0) {
      const ssize_t got = read(controller_, drained, std::min(left, sizeof drained));
      if (got <= 0) return;
      left -= static_cast<size_t>(got);
    }
    const int flags = fcntl(terminal_, F_GETFL);
    stalled_ = fcntl(terminal_, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  StalledTerminal(const StalledTerminal&) = delete;
  StalledTerminal& operator=(const StalledTerminal&) = delete;
  ~StalledTerminal() {
    if (terminal_ >= 0) close(terminal_);
    if (controller_ >= 0) close(controller_);
  }

  // Why no pseudo-terminal could be had, or "" once one was.
  const std::string& unavailable() const { return unavailable_; }
  bool stalled() const { return stalled_; }
  int terminal() const { return terminal_; }
  int flags() const { return fcntl(terminal_, F_GETFL); }

 private:
  void noTerminal(const std::string& step) {
    unavailable_ = "no pseudo-terminal can be opened here (" + step + ": " + strerror(errno) +
                   "; is /dev/pts mounted?)";
  }

  int controller_ = -1;
  int terminal_ = -1;
  bool stalled_ = false;
  std::string unavailable_;
};

struct Case {
  std::string what;
  Launch launch;
  int status;
};

struct Outcome {
  std::string breach;  // "" when the run was as it must be
  int64_t tookMs = 0;
};

Outcome runOnAFullPipe(Case c, bool nonBlocking) {
  Outcome outcome;
  FullPipe pipe(nonBlocking);
  if (!pipe.full()) return {"the pipe could not be filled", 0};
  const int flagsBefore = pipe.flags();
  c.launch.errFile = pipe.writeEnd();
  const int64_t startedMs = monotonicMs();
  const Ending ending = run(c.launch);
  outcome.tookMs = monotonicMs() - startedMs;
  if (ending.signal != 0 || ending.exitCode != c.status) {
    outcome.breach += describe(ending) + ", expected status " + std::to_string(c.status) + "; ";
  }
  if (outcome.tookMs > kGenerousBoundMs) {
    outcome.breach += "took " + std::to_string(outcome.tookMs) + " ms; ";
  }
  if (pipe.flags() != flagsBefore) {
    outcome.breach += "the pipe's flags changed from " + std::to_string(flagsBefore) + " to " +
                      std::to_string(pipe.flags()) + "; ";
  }
  outcome.breach += textBreach("standard output", ending.out, "");
  return outcome;
}

TEST(UnreadStandardError, AFullPipeNobodyReadsHoldsTheRunOnlyBriefly) {
  const std::vector<Case> cases = {
      {"usage error", tool(kShippedTool, {"paste", "x"}), 2},
      {"no permission", refusedTool({"scroll", "0", "-3"}), 1},
  };
  // Each run waits about a second on its pipe: all of them at once.
  std::vector<Outcome> outcomes(cases.size() * 2);
  std::vector<std::thread> runs;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    runs.emplace_back([&, i] { outcomes[i] = runOnAFullPipe(cases[i / 2], i % 2 == 1); });
  }
  for (std::thread& r : runs) r.join();
  int64_t longestMs = 0;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].breach, "")
        << cases[i / 2].what << (i % 2 == 1 ? ", non-blocking" : ", blocking");
    longestMs = std::max(longestMs, outcomes[i].tookMs);
  }
  printf("[ figures  ] the shipped binary on a full standard error nobody reads: %zu runs "
         "(blocking and non-blocking), the longest took %lld ms (bound %lld ms)\n",
         outcomes.size(), static_cast<long long>(longestMs),
         static_cast<long long>(kGenerousBoundMs));
}

// A terminal that reports room, but less than the whole line: a write of
// the whole line would sleep until someone reads, which nobody does.
TEST(UnreadStandardError, ATerminalWithLittleRoomHoldsTheRunOnlyBriefly) {
  const std::string longName(600, 'q');
  const size_t rooms[] = {16, 64, 300, 600, 1000};
  for (size_t room : rooms) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    StalledTerminal terminal(room);
    if (!terminal.unavailable().empty()) GTEST_SKIP() << terminal.unavailable();
    ASSERT_TRUE(terminal.stalled());
    const int flagsBefore = terminal.flags();
    Launch launch = tool(kRecordedTool, {"key", longName});
    launch.errFile = terminal.terminal();
    const int64_t startedMs = monotonicMs();
    const Ending ending = run(launch);
    const int64_t tookMs = monotonicMs() - startedMs;
    EXPECT_EQ(describe(ending), "exited with status 2");
    EXPECT_LT(tookMs, kGenerousBoundMs);
    EXPECT_EQ(terminal.flags(), flagsBefore);
  }
}

}  // namespace
}  // namespace keypress_test
