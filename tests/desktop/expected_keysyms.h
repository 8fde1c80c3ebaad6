// What each key name must type with no modifier: its keysym on a US
// keyboard, by XKB name. Written out by hand, apart from the tool's tables,
// so that a wrong key position shows.
#pragma once

#include <map>
#include <string>

namespace desktop_test {

inline const std::map<std::string, std::string>& expectedKeysyms() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> names;
    for (char c = 'a'; c <= 'z'; ++c) names[std::string(1, c)] = std::string(1, c);
    for (char c = '0'; c <= '9'; ++c) names[std::string(1, c)] = std::string(1, c);
    for (int f = 1; f <= 12; ++f) names["f" + std::to_string(f)] = "F" + std::to_string(f);
    const std::map<std::string, std::string> others = {
        {"=", "equal"},         {"-", "minus"},         {"[", "bracketleft"},
        {"'", "apostrophe"},    {";", "semicolon"},     {"\\", "backslash"},
        {",", "comma"},         {"/", "slash"},         {".", "period"},
        {"`", "grave"},         {"return", "Return"},   {"tab", "Tab"},
        {"space", "space"},     {"delete", "BackSpace"}, {"fwd-delete", "Delete"},
        {"esc", "Escape"},      {"num-enter", "KP_Enter"}, {"home", "Home"},
        {"end", "End"},         {"page-up", "Prior"},   {"page-down", "Next"},
        {"arrow-left", "Left"}, {"arrow-right", "Right"}, {"arrow-down", "Down"},
        {"arrow-up", "Up"},
    };
    names.insert(others.begin(), others.end());
    return names;
  }();
  return table;
}

}  // namespace desktop_test
