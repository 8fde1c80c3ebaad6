#include "tool_child.h"

#include <gtest/gtest.h>

namespace x11_test {

keypress_test::ChildSpec toolSpec(const std::vector<std::string>& args,
                                  const std::optional<std::string>& display) {
  static const std::vector<std::string> launcher =
      keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER");
  keypress_test::ChildSpec spec;
  spec.program = KEYPRESS_TOOL_PATH;
  spec.argv = {spec.program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.launcher = launcher;
  spec.withheld = keypress_test::sessionVariables();
  if (display) spec.environment = {"DISPLAY=" + *display};
  return spec;
}

bool startTool(const std::vector<std::string>& args, const std::optional<std::string>& display,
               keypress_test::RunningChild* child, std::string* why,
               const ToolSurroundings& surroundings) {
  keypress_test::ChildSpec spec = toolSpec(args, display);
  for (const std::string& entry : surroundings.environment) {
    spec.withheld.push_back(entry.substr(0, entry.find('=') + 1));
    spec.environment.push_back(entry);
  }
  spec.inChild = surroundings.inChild;
  if (!surroundings.plugs.empty()) spec.plugs = surroundings.plugs;
  return keypress_test::processStart(spec, child, why);
}

keypress_test::ChildEnding runTool(const std::vector<std::string>& args,
                                   const std::optional<std::string>& display, int timeoutMs) {
  keypress_test::RunningChild child;
  std::string why;
  if (!startTool(args, display, &child, &why)) {
    ADD_FAILURE() << why;
    return {};
  }
  return keypress_test::processFinish(&child, timeoutMs);
}

}  // namespace x11_test
