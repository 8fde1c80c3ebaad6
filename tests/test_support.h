// Shared by the in-process tests: running the tool's entry with its standard
// streams captured, and judging what it wrote; with the recording stand-in's
// record (recording_checks.h) and the suite's vocabulary (test_vocabulary.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "recording_checks.h"
#include "recording_platform.h"
#include "test_vocabulary.h"

namespace keypress_test {

struct CapturedRun {
  keypress::ExitStatus status;
  std::string out;  // bytes written to standard output
  std::string err;  // bytes written to standard error
};

// Runs `action` with descriptors 1 and 2 pointing at temporary files, then
// restores them and returns what was written.
CapturedRun runCaptured(const std::function<keypress::ExitStatus()>& action);

// The run ended with `status`, wrote exactly `err` to standard error and
// nothing to standard output.
::testing::AssertionResult endedWith(const CapturedRun& run,
                                     keypress::ExitStatus status,
                                     const std::string& err);

// Runs the tool's command line (`arguments` after the program path) against
// the recording stand-in, reset to `options` first.
CapturedRun runTool(const std::vector<std::string>& arguments,
                    const recording::Options& options = {});

// The text the tool writes for a usage error.
std::string usageLine();

}  // namespace keypress_test
