// The shipped tool started with standard input, output or error closed, on a
// real X server, with a message to write. Were the closed number taken by
// the X connection, the message would reach the server as requests: a key
// name can be crafted so that the line remaps the keyboard of the whole
// display. The server's keyboard and modifier mappings must come out byte
// for byte as they went in, and the run end with its documented status.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "tool_fixture.h"
#include "x_connection.h"

namespace x11_test {
namespace {

using keypress_test::Stream;

// The server's keyboard mapping and modifier mapping as their replies carry
// them; "" when the server does not answer.
std::string keyboardMappings(const std::string& display) {
  std::string why;
  xcb_connection_t* connection = connectTo(display, &why);
  if (connection == nullptr) return "";
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const uint8_t first = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - first + 1);
  std::string bytes;
  auto* keyboard = static_cast<xcb_get_keyboard_mapping_reply_t*>(replyWithin(
      connection, xcb_get_keyboard_mapping(connection, first, count).sequence, kAnswerMs));
  auto* modifiers = static_cast<xcb_get_modifier_mapping_reply_t*>(replyWithin(
      connection, xcb_get_modifier_mapping(connection).sequence, kAnswerMs));
  if (keyboard != nullptr && modifiers != nullptr) {
    bytes.assign(reinterpret_cast<const char*>(xcb_get_keyboard_mapping_keysyms(keyboard)),
                 sizeof(xcb_keysym_t) *
                     static_cast<size_t>(xcb_get_keyboard_mapping_keysyms_length(keyboard)));
    bytes += std::string(1, static_cast<char>(keyboard->keysyms_per_keycode));
    bytes.append(reinterpret_cast<const char*>(xcb_get_modifier_mapping_keycodes(modifiers)),
                 static_cast<size_t>(xcb_get_modifier_mapping_keycodes_length(modifiers)));
  }
  free(keyboard);
  free(modifiers);
  xcb_disconnect(connection);
  return bytes;
}

// A key name that makes "unknown key: <name>", sent raw into an X
// connection of this byte order, a keyboard remapping. The line's first four
// bytes, "unkn", read as a request header, give a request of 0x6e6b words
// (113068 bytes) that the name fills out; right after it comes
// ChangeKeyboardMapping for keycode 38 (A on a PC keyboard) and the 84 keys
// above it, 3 keysyms each. No byte is NUL, so that the name fits in an
// argument; 114 KB in all.
std::string remappingKeyName() {
  const std::string prefix = "unknown key: ";
  const size_t firstRequestBytes = size_t{0x6e6b} * 4;
  std::string name(firstRequestBytes - prefix.size(), 'x');
  constexpr uint8_t kCount = 85, kPerKey = 3, kFirstKeycode = 38;
  const uint16_t words = 2 + kCount * kPerKey;  // 0x0101: no NUL byte
  name += static_cast<char>(100);  // ChangeKeyboardMapping
  name += static_cast<char>(kCount);
  name += static_cast<char>(words & 0xff);
  name += static_cast<char>(words >> 8);
  name += static_cast<char>(kFirstKeycode);
  name += static_cast<char>(kPerKey);
  name += "xx";  // unused
  name += std::string(size_t{kCount} * kPerKey * 4, 'x');  // keysym 0x78787878
  return name;
}

class ClosedDescriptorsOnX : public OnVirtualDisplay {};

TEST_F(ClosedDescriptorsOnX, AMessageWrittenWithAStandardDescriptorClosedLeavesTheKeymapAlone) {
  struct Command {
    const char* what;
    std::vector<std::string> args;
    std::string lineStart;  // what standard error shows, where it is open
  };
  const Command commands[] = {
      {"an unknown key crafted as a remapping", {"key", remappingKeyName()}, "unknown key: x"},
      {"the usage error", {"paste", "x"}, "usage: dulvix-keypress "},
      {"a scroll error", {"scroll", "x", "1"}, "scroll requires integer dx and dy\n"},
  };
  const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {0, 1, 2}};
  const std::string before = keyboardMappings(display());
  ASSERT_NE(before, "") << "the server gave no keyboard mapping";
  int runs = 0, unchanged = 0;
  for (const std::vector<int>& closed : closedSets) {
    for (const Command& command : commands) {
      std::string closedText;
      for (int fd : closed) closedText += " " + std::to_string(fd);
      SCOPED_TRACE(std::string(command.what) + ", closed:" + closedText);
      keypress_test::ChildSpec plan = keypress_test::toolSpec(toolOn(display(), command.args));
      for (int fd : closed) plan.plugs[static_cast<size_t>(fd)] = Stream::kClosed;
      keypress_test::RunningChild child;
      std::string why;
      ASSERT_TRUE(keypress_test::processStart(plan, &child, &why)) << why;
      const ChildEnding ending = keypress_test::processFinish(&child, kRunTimeoutMs);
      EXPECT_EQ(describe(ending), "exited with status 2");
      EXPECT_EQ(ending.out(), "");
      if (plan.plugs[2].stream == Stream::kPipe) {
        EXPECT_EQ(ending.err().rfind(command.lineStart, 0), 0u) << ending.err().substr(0, 80);
        EXPECT_EQ(ending.err().find('\n'), ending.err().size() - 1) << "not one line";
      }
      const std::string after = keyboardMappings(display());
      ++runs;
      unchanged += after == before ? 1 : 0;
      EXPECT_TRUE(after == before) << "the keyboard or modifier mapping changed";
      EXPECT_EQ(heldDown(), "");
    }
  }
  printf("[ figures  ] closed standard descriptors on X: %d runs with a message to write, "
         "the keymap byte for byte unchanged after %d of %d\n",
         runs, unchanged, runs);
}

}  // namespace
}  // namespace x11_test
