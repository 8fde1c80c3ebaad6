#include "desktop.h"

#include <gtest/gtest.h>

namespace desktop_test {

bool startToolWith(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, RunningChild* child,
                   std::string* why, const keypress_test::Starvation& starvation) {
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  keypress_test::ChildSpec plan = specOf(argv, environment);
  plan.starvation = starvation;
  return keypress_test::processStart(plan, child, why);
}

ChildEnding runToolWith(const std::string& tool, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment,
                        const keypress_test::Starvation& starvation) {
  RunningChild child;
  std::string why;
  if (!startToolWith(tool, arguments, environment, &child, &why, starvation)) {
    ChildEnding ending;
    ending.written = {"", "", why};
    return ending;
  }
  return keypress_test::processFinish(&child, 30000);
}

ChildEnding runTool(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
  return runToolWith(KEYPRESS_TOOL_PATH, arguments, environment);
}

void expectPosted(const ChildEnding& ending) {
  EXPECT_EQ(ending.exitCode, 0) << describe(ending);
  EXPECT_EQ(ending.out(), "");
  EXPECT_EQ(ending.err(), "");
}

void expectRefused(const ChildEnding& ending, const std::string& line) {
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), line);
  EXPECT_EQ(ending.out(), "");
}

}  // namespace desktop_test
