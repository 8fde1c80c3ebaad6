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

// "" when `released` is `inputSources` (the layout lookup's, released
// before any event is made), then `events` (ids in order of creation), then
// `source` (0: none was created); otherwise both orders, side by side.
std::string releaseOrderBreach(const std::vector<long long>& inputSources,
                               const std::vector<long long>& events, long long source,
                               const std::vector<long long>& released);

// Every object the caller owns was released exactly once, input sources
// first, then events in order of creation, then the source, with no use
// after release and nothing released that the caller does not own: returns
// a description of the first breach, or "" when there is none.
std::string ownershipBreach();

// "" when the permission query was the one platform call of the run;
// otherwise the calls made.
std::string beyondThePermissionBreach();

}  // namespace keypress_test
