// The tool run as its callers run it, the one way every suite starts it
// (ToolStart: the process-level tests, X and every desktop), built on the
// one child runner (child_process.h); and for the process-level tests the
// shipped binary or keypress-recorded with chosen standard streams, the
// recording's trace on descriptor 3, and a signal sent at a chosen moment.
#pragma once

#include <stdint.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace keypress_test {

using Args = std::vector<std::string>;

// The binaries under test.
extern const std::string kShippedTool;
extern const std::string kRecordedTool;

// Whether the shipped binary can post into the session of whoever runs the
// suite. On macOS it meets the real permission, so its process tests keep
// to runs that cannot post; elsewhere it is given no display.
#if defined(__APPLE__)
constexpr bool kShippedToolMayPost = true;
#else
constexpr bool kShippedToolMayPost = false;
#endif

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

// How a suite starts the tool: `program` with `arguments` after argument
// 0, no variable that names a session of whoever runs the suite (nor one
// starting with `withheld`), `environment` (NAME=value, each in place of
// the test's own) added, under `launcher` (for instance valgrind, from
// launcherWords(): its messages must then go to a file of its own).
struct ToolStart {
  std::string program = kShippedTool;
  Args arguments;
  Args environment;
  Args withheld;
  Args launcher;
  // Called in the child just before exec (async-signal-safe calls only):
  // a mask, a disposition or a timer a caller hands down.
  void (*inChild)() = nullptr;
  // The child's descriptors, when not standard input /dev/null and two
  // pipes (ChildSpec::plugs).
  std::vector<Plug> plugs;
  // A caller at the edge of its descriptors or processes.
  Starvation starvation;
};

// The shipped tool with `arguments` and `environment` so.
ToolStart shippedTool(const Args& arguments, const Args& environment = {});
// The child plan of `start`, for a test to add what a careless or hostile
// caller would (a user to become, a umask).
ChildSpec toolSpec(const ToolStart& start);
// Starts it; false, saying why, when it cannot.
bool startTool(const ToolStart& start, RunningChild* child, std::string* why);
// Runs it to its end, killed and marked hung `timeoutMs` after its start; a
// failure to start is the ending's standard error (status -1).
ChildEnding runToolToItsEnd(const ToolStart& start, int timeoutMs = 30000);
// The shipped tool with `arguments` and `environment` run so.
inline ChildEnding runShippedTool(const Args& arguments, const Args& environment) {
  return runToolToItsEnd(shippedTool(arguments, environment));
}

struct Launch {
  std::string program;
  Args argv;         // argument 0 included; may be empty
  Args environment;  // NAME=value, on top of the test's own
  Stream in = Stream::kDevNull;
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  bool trace = false;  // descriptor 3: a pipe for the recording's trace
  // A signal (0: none) sent once to the running child, `delayNs` after the
  // trace first shows a line of kind `afterLine` ("": after the start).
  struct {
    int signal = 0;
    std::string afterLine;
    int64_t delayNs = 0;
  } interruption;
  // keypress-recorded only: the run waits right after its post numbered
  // `afterPost` (counting from 0; -1: never) until the clock passes the `t`
  // of the trace's first line of kind `untilLine` plus `marginNs`, and goes
  // on then: held mid-chord until a moment the test has seen coming.
  struct {
    int afterPost = -1;
    std::string untilLine;
    int64_t marginNs = 0;
  } hold;
  rlim_t addressSpace = RLIM_INFINITY;  // the child's RLIMIT_AS
  // When 0 or more, standard error is this descriptor of the test's own
  // (`err` is then not used).
  int errFile = -1;
  // Called in the child just before exec (ChildSpec::inChild).
  void (*inChild)() = nullptr;
  // A child stopped by a signal is noted (Ending::stoppedBy, with the trace
  // as it stood) and sent SIGCONT; otherwise a stop would look like a hang.
  bool resumeWhenStopped = false;
};

struct Ending {
  int exitCode = -1;
  int signal = 0;
  std::string out, err, trace;
  int64_t interruptedAt = 0;  // when kill() returned; 0: never sent
  int stoppedBy = 0;            // the signal that stopped the child, if any
  std::string traceWhenStopped; // everything traced before it stopped
};

std::string describe(const Ending& ending);

// `program` with `args` after its path as argument 0.
Launch tool(const std::string& program, const Args& args);

// A run the tool must refuse for want of the permission: the shipped
// binary where it cannot post, keypress-recorded told to deny it elsewhere.
Launch refusedTool(const Args& args);

// The launcher every child is started under, from KEYPRESS_TEST_LAUNCHER
// (for instance valgrind): its own messages belong on descriptor 4, a pipe
// whose every byte fails the run. Empty: children are started directly.
const Args& testLauncher();

// Runs `launch` to its end, reading every pipe as it goes, sending the
// interruption when due; a child silent for 30 s is killed as hung. Safe to
// call from several threads at once.
Ending run(const Launch& launch);

}  // namespace keypress_test
