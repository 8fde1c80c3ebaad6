// Reading what the recording stand-in saw, for every harness that drives the
// tool in-process: the GoogleTest suite and the fuzzer alike. No test
// framework here, so that a harness without one can use it too.
#pragma once

#include <string>
#include <vector>

#include "recording_platform.h"

namespace keypress_test {

std::vector<recording::Call> recordedCalls();
std::vector<recording::Call> recordedCalls(recording::CallKind kind);

// "" when `released` is `events` (ids in order of creation) followed by
// `source` (0: none was created); otherwise both orders, side by side.
std::string releaseOrderBreach(const std::vector<long long>& events, long long source,
                               const std::vector<long long>& released);

// Every object created was released exactly once, events in order of
// creation before the source, with no use after release: returns a
// description of the first breach, or "" when there is none.
std::string ownershipBreach();

// "" when the permission query was the one platform call of the run;
// otherwise the calls made.
std::string beyondThePermissionBreach();

}  // namespace keypress_test
