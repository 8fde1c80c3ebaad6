// The scroll amounts: whole base-10 integers within 32 bits.
#include <gtest/gtest.h>

#include <string>

#include "synth/whole_integer.h"

namespace {

TEST(WholeInteger, Accepted) {
  // Leading white space, a sign and leading zeros are all allowed. The smallest value is spelled
  // as a subtraction because 2147483648 does not fit an int literal.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"0", 0},           {"-3", -3},         {"+2", 2},
      {"-0", 0},          {"+0", 0},          {"007", 7},
      {" 5", 5},          {"\t\n\v\f\r 5", 5}, {"  -12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0000000000000000000000000000042", 42},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto parsed = keypress::parseWholeInteger(text);
    // Has to be an ASSERT: the next line dereferences the optional, which must not be empty.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, value);
  }
}

TEST(WholeInteger, Rejected) {
  // Space after the number fails although space before it passes. The digits from other scripts
  // must fail too, and the explicit length of 2 keeps the NUL inside the last string.
  const std::vector<std::string> cases = {
      "",    " ",   "-",   "+",   "+-1", "--1", "- 1", "5 ",  "1.5",
      "0x10", "1e3", "x",  "a1",  "1a",  "١",   "５",  "1,000", "1_000",
      "2147483648",            // one past the largest 32-bit value
      "-2147483649",           // one past the smallest
      "9223372036854775807",   // the largest 64-bit value
      "99999999999999999999999999",
      std::string("1\0", 2),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_FALSE(keypress::parseWholeInteger(text).has_value());
  }
}

}  // namespace
