/*
 * Describes one run of the tool on a given display, without starting it.
 */
#include "tool_spec.h"

namespace x11_test {

keypress_test::ChildSpec toolSpec(const std::vector<std::string>& args,
                                  const std::string& display) {
  // Static: worked out on the first call, so later changes to the variable go unnoticed.
  static const std::vector<std::string> launcher =
      keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER");
  keypress_test::ChildSpec spec;
  spec.program = KEYPRESS_TOOL_PATH;
  // Argument 0 is the path, so args {"paste"} gives two entries.
  spec.argv = {spec.program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.launcher = launcher;
  spec.withheld = {"DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET="};
  spec.environment = {"DISPLAY=" + display};
  return spec;
}

}  // namespace x11_test
