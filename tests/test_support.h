// Shared by the suite: running the tool's entry in-process with its standard
// streams captured, and reading what the recording stand-in saw.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "recording_checks.h"
#include "recording_platform.h"

namespace keypress_test {

// The modifier bits as the platform defines them, spelled out so that a
// wrong constant in the tool cannot hide behind the same wrong constant here.
constexpr CGEventFlags kCmd = 0x00100000;
constexpr CGEventFlags kAlt = 0x00080000;
constexpr CGEventFlags kCtrl = 0x00040000;
constexpr CGEventFlags kShift = 0x00020000;

// The line the tool writes when it may not post events, spelled out here per
// platform rather than taken from the tool.
#if defined(__APPLE__)
inline const std::string kRefusalLine =
    "macOS Accessibility permission is not active\n";
#else
inline const std::string kRefusalLine =
    "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY is set)\n";
#endif

// The least time between two consecutive posts of one action.
constexpr int64_t kMinPauseNs = 15 * 1000 * 1000;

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
