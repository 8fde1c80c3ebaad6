/*
 * Turns a key name into a virtual key code by scanning one constant table; a name missing from the
 * table yields an empty optional.
 */
#include "synth/key_map.h"

namespace keypress {

// The count must follow every edit, here and in the header: too many entries fail to compile, but
// too few leave trailing entries with an empty name and code 0, which a lookup of an empty name
// would match. Codes have gaps, so they are not indexes: "b" sits at index 10 and has code 11.
constexpr std::array<KeyMapEntry, 73> kKeyMap = {{
    {"a", 0},           {"s", 1},           {"d", 2},
    {"f", 3},           {"h", 4},           {"g", 5},
    {"z", 6},           {"x", 7},           {"c", 8},
    {"v", 9},           {"b", 11},          {"q", 12},
    {"w", 13},          {"e", 14},          {"r", 15},
    {"y", 16},          {"t", 17},          {"1", 18},
    {"2", 19},          {"3", 20},          {"4", 21},
    {"6", 22},          {"5", 23},          {"=", 24},
    {"9", 25},          {"7", 26},          {"-", 27},
    {"8", 28},          {"0", 29},          {"o", 31},
    {"u", 32},          {"[", 33},          {"i", 34},
    {"p", 35},          {"return", 36},     {"l", 37},
    {"j", 38},          {"'", 39},          {"k", 40},
    {";", 41},          {"\\", 42},         {",", 43},
    {"/", 44},          {"n", 45},          {"m", 46},
    {".", 47},          {"tab", 48},        {"space", 49},
    {"`", 50},          {"delete", 51},     {"esc", 53},
    {"num-enter", 76},  {"f5", 96},         {"f6", 97},
    {"f7", 98},         {"f3", 99},         {"f8", 100},
    {"f9", 101},        {"f11", 103},       {"f10", 109},
    {"f12", 111},       {"home", 115},      {"page-up", 116},
    {"fwd-delete", 117}, {"f4", 118},       {"end", 119},
    {"f2", 120},        {"page-down", 121}, {"f1", 122},
    {"arrow-left", 123}, {"arrow-right", 124}, {"arrow-down", 125},
    {"arrow-up", 126},
}};

std::optional<CGKeyCode> findKeyCode(std::string_view name) {
  // 73 short names: a linear scan beats anything cleverer at this size.
  for (const KeyMapEntry& entry : kKeyMap) {
    // The code may be 0, as for "a", so callers must test whether the optional holds a value, not
    // the value itself.
    if (entry.keyName == name) return entry.keyCode;
  }
  return std::nullopt;
}

}  // namespace keypress
