/*
 * Both functions take the shipped tool's start, adjust its fields and hand it back for the caller
 * to run.
 */
#include "x_clients.h"

namespace x11_test {

keypress_test::ToolStart toolOn(const std::optional<std::string>& display,
                                const std::vector<std::string>& args) {
  // Read once, on the first call: later changes to the variable go unnoticed.
  static const std::vector<std::string> launcher =
      keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER");
  keypress_test::ToolStart start = keypress_test::shippedTool(args);
  if (display) start.environment = {"DISPLAY=" + *display};
  start.launcher = launcher;
  return start;
}

keypress_test::ToolStart clientOf(const std::string& program,
                                  const std::vector<std::string>& args,
                                  const std::string& display) {
  keypress_test::ToolStart start = keypress_test::shippedTool(args, {"DISPLAY=" + display});
  // Replaces only the program; arguments and DISPLAY stay as given above.
  start.program = program;
  return start;
}

}  // namespace x11_test
