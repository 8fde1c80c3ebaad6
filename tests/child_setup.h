// What the suite's process runners share: how a child of a test process is
// set up before it runs the tool, and the launcher put in front of it.
#pragma once

#include <string>
#include <vector>

namespace keypress_test {

// Restores what a child of the test process must start with, as under a
// shell: the default disposition of the signals a test may send, nothing
// blocked. Async-signal-safe: for the child between fork and exec.
void resetSignalsInChild();

// The words of the environment variable `variable` (separated by spaces),
// to put in front of every child: for instance valgrind and its options. A
// first word without a slash is looked up on PATH. Empty when unset.
std::vector<std::string> launcherWords(const char* variable);

}  // namespace keypress_test
