/*
 * Turns key and button events into short text for comparisons and failure messages. Each event
 * becomes its code with v or ^; sequences join these words and fold long repeats, while the
 * timeline adds time and state.
 */
#include "x_event_text.h"

#include <stdio.h>

#include <xcb/xcb.h>

namespace x11_test {

bool isKeyEvent(const DeviceEvent& event) {
  return event.type == XCB_KEY_PRESS || event.type == XCB_KEY_RELEASE;
}

bool isPress(const DeviceEvent& event) {
  return event.type == XCB_KEY_PRESS || event.type == XCB_BUTTON_PRESS;
}

std::string transition(const DeviceEvent& event) {
  std::string text = isKeyEvent(event) ? "" : "button";
  text += std::to_string(event.detail);
  text += isPress(event) ? "v" : "^";
  return text;
}

std::string transitions(const std::vector<DeviceEvent>& events) {
  std::vector<std::string> words;
  for (const DeviceEvent& event : events) words.push_back(transition(event));
  std::string text;
  size_t i = 0;
  while (i < words.size()) {
    // A pair repeated three times or more is folded.
    size_t repeats = 1;
    // Counts how often the pair at i follows itself: 5v 5^ 5v 5^ 5v 5^ gives 3 and is written (5v
    // 5^)x3. The bound keeps the second word of the next pair in range.
    while (i + 2 * repeats + 1 < words.size() && words[i + 2 * repeats] == words[i] &&
           words[i + 2 * repeats + 1] == words[i + 1]) {
      ++repeats;
    }
    if (!text.empty()) text += ' ';
    if (repeats >= 3) {
      text += "(" + words[i] + " " + words[i + 1] + ")x" + std::to_string(repeats);
      i += 2 * repeats;
    } else {
      text += words[i];
      ++i;
    }
  }
  return text.empty() ? "(nothing)" : text;
}

std::string timeline(const std::vector<DeviceEvent>& events) {
  std::string text;
  for (const DeviceEvent& event : events) {
    char line[96];
    // The unsigned subtraction stays right when the 32-bit server time wraps.
    snprintf(line, sizeof line, "  %-10s at +%u ms, state 0x%04x\n", transition(event).c_str(),
             static_cast<unsigned>(event.time - events.front().time), event.state);
    text += line;
  }
  return text.empty() ? "  (nothing)\n" : text;
}

}  // namespace x11_test
