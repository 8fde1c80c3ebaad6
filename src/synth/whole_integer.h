// The scroll amounts: whole base-10 integers.
#pragma once

#include <stdint.h>

#include <optional>
#include <string_view>

namespace keypress {

// The value of `text` when it is optional leading white space, an optional
// "+" or "-", one or more decimal digits and nothing else, and the value fits
// a 32-bit signed integer (what a scroll-wheel amount can carry); otherwise
// nothing. Trailing white space, decimal points and hexadecimal forms are
// rejected, as is a value that would have to be cut to fit.
std::optional<int32_t> parseWholeInteger(std::string_view text);

}  // namespace keypress
