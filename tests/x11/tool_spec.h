// The shipped tool's child as startTool (tool_child.h) makes it, handed back
// for a test to add what a careless or hostile caller would: a hook before
// exec, descriptors closed or of its own.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace x11_test {

// The tool with `args` (after argument 0) on `display`, under
// KEYPRESS_X_TEST_LAUNCHER when it is set.
keypress_test::ChildSpec toolSpec(const std::vector<std::string>& args,
                                  const std::string& display);

}  // namespace x11_test
