#include "test_vocabulary.h"

#include <stdio.h>

namespace keypress_test {

std::string refusalLine() {
#if defined(__APPLE__)
  return "macOS Accessibility permission is not active\n";
#else
  // The stand-in answers as the Linux build does in a session with no
  // display.
  return "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY "
         "is set)\n";
#endif
}

bool endedAsSignalled(int signal, bool cameTooLate, int endingSignal, int exitCode) {
  return endingSignal == signal || (cameTooLate && endingSignal == 0 && exitCode == 0);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string textBreach(const std::string& what, const std::string& actual,
                       const std::string& expected) {
  if (actual == expected) return "";
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return what + " differs from byte " + std::to_string(at) + " (" +
         std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size()) +
         "): " + quoted(actual.substr(at, 60)) + " instead of " + quoted(expected.substr(at, 60)) +
         "; ";
}

}  // namespace keypress_test
