// The shipped binary with standard error on a full pipe whose reader never
// reads: the run gives its line up and ends with its status, and leaves the
// pipe's file status flags, shared with its caller, as they were.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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

}  // namespace
}  // namespace keypress_test
