// The shipped tool started as a child process on a chosen X display, through
// the suite's one child runner: standard input empty, both output streams
// read, and every child under KEYPRESS_X_TEST_LAUNCHER when it is set (for
// instance valgrind, whose messages must then go to a file: both streams are
// the tool's). The X utilities and toolkit clients the tests run beside the
// tool are started the same way, without the launcher.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace x11_test {

// `program` with `args` (after argument 0) as a client of `display` (none:
// DISPLAY removed), in the test's environment less any Wayland session:
// for the tool, and for the X utilities and toolkit clients the tests run
// beside it.
keypress_test::ChildSpec clientSpec(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::optional<std::string>& display);

// The tool's child with `args` (after argument 0) in the test's environment,
// DISPLAY replaced by `display` or removed when there is none, under
// KEYPRESS_X_TEST_LAUNCHER when it is set: handed back for a test to add what
// a careless or hostile caller would (a hook before exec, descriptors closed
// or of its own).
keypress_test::ChildSpec toolSpec(const std::vector<std::string>& args,
                                  const std::optional<std::string>& display);

// What a test may change about the surroundings the tool starts in.
struct ToolSurroundings {
  // NAME=value entries, each in place of the test's own NAME.
  std::vector<std::string> environment;
  // Called in the child just before exec (async-signal-safe calls only):
  // a mask, a disposition or an interval timer the caller hands down.
  void (*inChild)() = nullptr;
  // The child's descriptors, when not the usual three (ChildSpec::plugs).
  std::vector<keypress_test::Plug> plugs;
  // A caller at the edge of its descriptors or processes.
  keypress_test::Starvation starvation;
};

// Starts the tool as toolSpec describes it, in `surroundings`.
bool startTool(const std::vector<std::string>& args, const std::optional<std::string>& display,
               keypress_test::RunningChild* child, std::string* why,
               const ToolSurroundings& surroundings = {});

// Runs the child `plan` describes to its end, as processFinish does (killed
// and marked hung `timeoutMs` after its start); false, with the reason in
// `why`, when it cannot start.
bool runToEnd(const keypress_test::ChildSpec& plan, int timeoutMs,
              keypress_test::ChildEnding* ending, std::string* why);

// Starts the tool and runs it to its end; a run still going `timeoutMs`
// after its start is killed and marked hung. A failure to start fails the
// calling test.
keypress_test::ChildEnding runTool(const std::vector<std::string>& args,
                                   const std::optional<std::string>& display, int timeoutMs);

}  // namespace x11_test
