#include "synth/whole_integer.h"

namespace keypress {
namespace {

// White space as the C locale's isspace() sees it; the tool never changes
// locale, so this is exactly what strtol would skip.
bool isLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int32_t> parseWholeInteger(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isLeadingSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == text.size()) return std::nullopt;  // nothing, or a sign alone

  // The magnitude may reach 2^31 only for a negative number; stopping there
  // also keeps the accumulator far from overflow on any length of digits.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    if (!isDigit(text[at])) return std::nullopt;
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace keypress
