// The tool run with standard streams that cannot take its message, or are
// not there at all, and with no memory to spare: each run keeps its
// documented status, and what can be read of it is exactly right.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_trace.h"
#include "test_support.h"
#include "test_vocabulary.h"
#include "tool_process.h"

namespace keypress_test {
namespace {

struct Case {
  std::string what;
  Launch launch;
  int status;
  std::string err;  // what standard error gets, when it is a pipe
  // When traced: each post in order, as "key=.. down=.. flags=.." of its
  // trace line.
  std::vector<std::string> posts;
};

// "" when `c` ran as it must; otherwise everything that was wrong.
std::string caseBreach(const Case& c) {
  const Ending ending = run(c.launch);
  std::string breach;
  if (ending.signal != 0 || ending.exitCode != c.status) {
    breach += describe(ending) + ", expected status " + std::to_string(c.status) + "; ";
  }
  if (c.launch.err == Stream::kPipe) breach += textBreach("standard error", ending.err, c.err);
  if (c.launch.out == Stream::kPipe) breach += textBreach("standard output", ending.out, "");
  if (c.launch.trace) {
    const std::string posts = postsBreach(postsIn(ending.trace), c.posts);
    if (!posts.empty()) breach += posts + ", trace:\n" + ending.trace + "; ";
    const std::string ownership = traceOwnershipBreach(ending.trace);
    if (!ownership.empty()) breach += ownership + "; ";
  }
  return breach;
}

struct Surroundings {
  const char* what;
  Stream in, out, err;
};

// Every command that writes a line, in each of `surroundings`.
std::vector<Case> commandsIn(const std::vector<Surroundings>& surroundings) {
  const std::vector<Case> commands = {
      {"usage error", tool(kShippedTool, {"paste", "x"}), 2, usageLine(), {}},
      {"no permission", refusedTool({"scroll", "1", "2"}), 1, refusalLine(), {}},
      {"unknown key", tool(kRecordedTool, {"key", "nosuchkey", "cmd"}), 2,
       "unknown key: nosuchkey\n", {}},
  };
  std::vector<Case> cases;
  for (const Surroundings& s : surroundings) {
    for (Case c : commands) {
      c.what += std::string(", ") + s.what;
      c.launch.in = s.in;
      c.launch.out = s.out;
      c.launch.err = s.err;
      cases.push_back(c);
    }
  }
  return cases;
}

void expectEachCase(const std::vector<Case>& cases) {
  int passed = 0;
  for (const Case& c : cases) {
    const std::string breach = caseBreach(c);
    EXPECT_EQ(breach, "") << c.what;
    passed += breach.empty() ? 1 : 0;
  }
  printf("[ figures  ] %d of %zu cases passed\n", passed, cases.size());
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

TEST(HostileSurroundings, StreamsThatCannotTakeTheLineKeepTheStatus) {
  std::vector<Case> cases = commandsIn({
      {"standard error closed", Stream::kDevNull, Stream::kPipe, Stream::kClosed},
      {"standard error a pipe nobody reads", Stream::kDevNull, Stream::kPipe,
       Stream::kBrokenPipe},
      {"standard output closed", Stream::kDevNull, Stream::kClosed, Stream::kPipe},
      {"standard input closed", Stream::kClosed, Stream::kPipe, Stream::kPipe},
      {"all three closed", Stream::kClosed, Stream::kClosed, Stream::kClosed},
  });
  // A key name far longer than any line a caller reads at once: its start
  // comes back in order, cut with a marker so that the whole line is 512
  // bytes, the most a pipe is sure to take in one piece.
  const std::string name = hugeKeyName();
  const std::string shown = "unknown key: " + name.substr(0, 495) + "...\n";
  cases.push_back({"a key name of 100 KiB", tool(kRecordedTool, {"key", name, "cmd"}), 2,
                   shown, {}});
  expectEachCase(cases);
}

TEST(HostileSurroundings, StandardErrorOnAFullDeviceKeepsTheStatus) {
#if !defined(__linux__)
  GTEST_SKIP() << "/dev/full, whose every write fails, is a Linux device";
#endif
  expectEachCase(commandsIn(
      {{"standard error /dev/full", Stream::kDevNull, Stream::kPipe, Stream::kDevFull}}));
}

// The least address space, to a page, in which `launch` gets as far as
// asking the permission; 0 when even 64 MiB is not enough.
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

TEST(HostileSurroundings, AKeyGoesOutWithItsModifiersWithNoMemoryToSpare) {
#if !defined(__linux__)
  GTEST_SKIP() << "only Linux holds a process to its RLIMIT_AS";
#endif
  // A launcher (valgrind) and AddressSanitizer need far more room than this
  // case leaves.
  if (!testLauncher().empty() || kAddressSanitizer) {
    GTEST_SKIP() << "no room for the launcher or the sanitizer";
  }
  // Held to the least room it starts in, the tool has less than a page to
  // spare: the modifier list is never copied, so the key can only go out
  // with its modifiers.
  Launch starved = tool(kRecordedTool, {"key", "w", "cmd"});
  starved.trace = true;
  starved.addressSpace = leastAddressSpace(starved);
  ASSERT_NE(starved.addressSpace, 0u) << "the tool does not start in 64 MiB";
  expectEachCase({{"key w cmd in the least address space it starts in", starved, 0, "",
                   {"key=13 down=1 flags=0x100000", "key=13 down=0 flags=0x100000"}}});
  // Proof that the room was really that tight: a page less, no start.
  Launch tighter = starved;
  tighter.addressSpace -= 4096;
  EXPECT_EQ(run(tighter).trace.find("preflight "), std::string::npos)
      << "the tool also starts with a page less";
}

}  // namespace
}  // namespace keypress_test
