// How the X tests start the tool on a display, through the one tool runner
// (tool_process.h), and the X utilities and toolkit clients beside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool_process.h"

namespace x11_test {

// The shipped tool with `args` as a client of `display` (none: DISPLAY
// withheld), in the test's environment less any session, under
// KEYPRESS_X_TEST_LAUNCHER when it is set (for instance valgrind, whose
// messages must then go to a file: both streams are the tool's). A test
// adds what a careless or hostile caller would hand down.
keypress_test::ToolStart toolOn(const std::optional<std::string>& display,
                                const std::vector<std::string>& args);

// `program` with `args` as a client of `display` so, never under the
// launcher: an X utility or a toolkit client.
keypress_test::ToolStart clientOf(const std::string& program,
                                  const std::vector<std::string>& args,
                                  const std::string& display);

}  // namespace x11_test
