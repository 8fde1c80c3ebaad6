// The process exit status: the whole of what a run tells its caller, besides
// at most one line on standard error.
#pragma once

namespace keypress {

// Callers branch on these numbers, so they never change:
//   0  the action's events were posted;
//   1  the platform refused or failed (no permission, no source, no event);
//   2  the command line must change (shape, key name, scroll amounts).
enum class ExitStatus : int {
  kPosted = 0,
  kPlatformFailed = 1,
  kCommandLineError = 2,
};

}  // namespace keypress
