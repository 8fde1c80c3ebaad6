// Reading the trace keypress-recorded writes: one line per platform call,
// "<kind> name=value ...", as it happens. What the process-level tests judge
// a run of the recorded binary by.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_vocabulary.h"

namespace keypress_test {

struct TraceLine {
  std::string kind;  // preflight, source, keyboard, scroll, setflags, post,
                     // release, problem
  std::map<std::string, long long> field;
  std::string text;
};

std::vector<TraceLine> parseTrace(const std::string& trace);
std::vector<TraceLine> linesOf(const std::vector<TraceLine>& lines, const std::string& kind);
// The trace's post lines alone.
std::vector<TraceLine> postsIn(const std::string& trace);

// "" when the trace is whole lines, the stand-in saw no misuse, and every
// object created was released exactly once, the events in order of creation
// and then the source; otherwise the first thing wrong.
std::string traceOwnershipBreach(const std::string& trace);

// "" when `posts` are, in order, the posts described in `expected` (each
// "key=.. down=.. flags=.." as in the trace line) with at least the pause
// between consecutive ones; otherwise what differs.
std::string postsBreach(const std::vector<TraceLine>& posts,
                        const std::vector<std::string>& expected);

// "" when `trace` shows `action` whole: each of its posts (its chord's
// transitions, in order, when it has a chord), each at least the pause
// after the one before, then every release, each object once; otherwise
// what is missing or wrong.
std::string wholeActionBreach(const std::string& trace, const Action& action);

}  // namespace keypress_test
