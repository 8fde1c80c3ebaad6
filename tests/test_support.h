// Shared by the suite: running the tool's entry in-process with its standard
// streams captured, and reading what the recording stand-in saw.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "recording_platform.h"

namespace keypress_test {

struct CapturedRun {
  keypress::ExitStatus status;
  std::string out;  // bytes written to standard output
  std::string err;  // bytes written to standard error
};

// Runs `action` with descriptors 1 and 2 pointing at temporary files, then
// restores them and returns what was written.
CapturedRun runCaptured(const std::function<keypress::ExitStatus()>& action);

// Runs the tool's command line (`arguments` after the program path) against
// the recording stand-in, reset to `options` first.
CapturedRun runTool(const std::vector<std::string>& arguments,
                    const recording::Options& options = {});

std::vector<recording::Call> recordedCalls();
std::vector<recording::Call> recordedCalls(recording::CallKind kind);

// Every object created was released exactly once, events in order of
// creation before the source, with no use after release: returns a
// description of the first breach, or "" when there is none.
std::string ownershipBreach();

// The text the tool writes for a usage error.
std::string usageLine();

}  // namespace keypress_test
