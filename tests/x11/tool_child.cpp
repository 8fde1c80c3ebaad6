#include "tool_child.h"

#include <gtest/gtest.h>

namespace x11_test {

keypress_test::ChildSpec clientSpec(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::optional<std::string>& display) {
  keypress_test::ChildSpec spec;
  spec.program = program;
  spec.argv = {spec.program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.withheld = keypress_test::sessionVariables();
  if (display) spec.environment = {"DISPLAY=" + *display};
  return spec;
}

keypress_test::ChildSpec toolSpec(const std::vector<std::string>& args,
                                  const std::optional<std::string>& display) {
  static const std::vector<std::string> launcher =
      keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER");
  keypress_test::ChildSpec spec = clientSpec(KEYPRESS_TOOL_PATH, args, display);
  spec.launcher = launcher;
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

bool runToEnd(const keypress_test::ChildSpec& spec, int timeoutMs,
              keypress_test::ChildEnding* ending, std::string* why) {
  keypress_test::RunningChild child;
  if (!keypress_test::processStart(spec, &child, why)) return false;
  *ending = keypress_test::processFinish(&child, timeoutMs);
  return true;
}

keypress_test::ChildEnding runTool(const std::vector<std::string>& args,
                                   const std::optional<std::string>& display, int timeoutMs) {
  keypress_test::ChildEnding ending;
  std::string why;
  if (!runToEnd(toolSpec(args, display), timeoutMs, &ending, &why)) ADD_FAILURE() << why;
  return ending;
}

}  // namespace x11_test
