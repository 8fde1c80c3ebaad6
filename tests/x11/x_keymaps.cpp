/*
 * Runs setxkbmap and xkbcomp as child processes against a given display and turns how they ended
 * into a result: a success flag with a reason, or a map parsed from the keymap text on xkbcomp's
 * standard output.
 */
#include "x_keymaps.h"

#include <regex>
#include <sstream>

#include "x_clients.h"

namespace x11_test {
namespace {

constexpr int kUtilityMs = 20000;

}  // namespace

bool setKeymap(const std::string& display, const std::vector<std::string>& arguments,
               std::string* why) {
  std::vector<std::string> all = {"-display", display};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const keypress_test::ChildEnding ending =
      keypress_test::runToolToItsEnd(clientOf("/usr/bin/setxkbmap", all, display), kUtilityMs);
  if (ending.exitCode != 0) {
    *why = "setxkbmap " + keypress_test::describe(ending) + ": " + ending.err();
    return false;
  }
  return true;
}

std::map<std::string, uint8_t> keycodesByXkbName(const std::string& display) {
  std::map<std::string, uint8_t> keycodes;
  const keypress_test::ChildEnding ending = keypress_test::runToolToItsEnd(
      clientOf("/usr/bin/xkbcomp", {"-xkb", display, "-"}, display), kUtilityMs);
  // A positive exit status does not stop here: whatever output came with it is still parsed.
  if (ending.exitCode < 0) return keycodes;  // it could not start
  // In the keycodes section: "    <AC01> = 38;".
  static const std::regex kKeycodeLine(R"(^\s*<([^>]+)>\s*=\s*(\d+);)");
  std::istringstream lines(ending.out());
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, kKeycodeLine)) {
      const int keycode = std::stoi(match[2]);
      // The range test keeps the cast from wrapping: "<AC01> = 38;" stores 38 under AC01, while
      // 256 is skipped instead of becoming 0.
      if (keycode > 0 && keycode < 256) keycodes[match[1]] = static_cast<uint8_t>(keycode);
    }
  }
  return keycodes;
}

}  // namespace x11_test
