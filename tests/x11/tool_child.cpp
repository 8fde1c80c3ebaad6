/*
 * Builds the plan of a child process in layers and hands it to the child runner. clientSpec sets
 * program, arguments and environment, toolSpec adds the launcher, and startTool lays the
 * surroundings on top and leaves the child for its caller to finish. runTool takes toolSpec's plan
 * unchanged through runToEnd, which starts and finishes in one call.
 */
#include "tool_child.h"

#include <gtest/gtest.h>

namespace x11_test {

keypress_test::ChildSpec clientSpec(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::optional<std::string>& display) {
  keypress_test::ChildSpec plan;
  plan.program = program;
  plan.argv = {plan.program};
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  plan.withheld = keypress_test::sessionVariables();
  // An empty display still sets "DISPLAY="; only nullopt adds no entry.
  if (display) plan.environment = {"DISPLAY=" + *display};
  return plan;
}

keypress_test::ChildSpec toolSpec(const std::vector<std::string>& args,
                                  const std::optional<std::string>& display) {
  // Read once, at the first call; later changes to the variable go unnoticed.
  static const std::vector<std::string> launcher =
      keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER");
  keypress_test::ChildSpec plan = clientSpec(KEYPRESS_TOOL_PATH, args, display);
  plan.launcher = launcher;
  return plan;
}

bool startTool(const std::vector<std::string>& args, const std::optional<std::string>& display,
               keypress_test::RunningChild* child, std::string* why,
               const ToolSurroundings& surroundings) {
  keypress_test::ChildSpec plan = toolSpec(args, display);
  for (const std::string& entry : surroundings.environment) {
    // Keeps the name with its equals sign: "A=b=c" withholds "A=".
    plan.withheld.push_back(entry.substr(0, entry.find('=') + 1));
    plan.environment.push_back(entry);
  }
  plan.inChild = surroundings.inChild;
  // An empty list keeps the plan's own plugs, so it cannot ask for none.
  if (!surroundings.plugs.empty()) plan.plugs = surroundings.plugs;
  plan.starvation = surroundings.starvation;
  return keypress_test::processStart(plan, child, why);
}

bool runToEnd(const keypress_test::ChildSpec& plan, int timeoutMs,
              keypress_test::ChildEnding* ending, std::string* why) {
  keypress_test::RunningChild child;
  // On failure `ending` stays untouched.
  if (!keypress_test::processStart(plan, &child, why)) return false;
  *ending = keypress_test::processFinish(&child, timeoutMs);
  return true;
}

keypress_test::ChildEnding runTool(const std::vector<std::string>& args,
                                   const std::optional<std::string>& display, int timeoutMs) {
  keypress_test::ChildEnding ending;
  std::string why;
  // Not fatal: the caller goes on with a default ending.
  if (!runToEnd(toolSpec(args, display), timeoutMs, &ending, &why)) ADD_FAILURE() << why;
  return ending;
}

}  // namespace x11_test
