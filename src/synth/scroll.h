// The "scroll" command: one scroll-wheel event in whole lines.
#pragma once

#include <string_view>

#include "base/exit_status.h"

namespace keypress {

// Parses both amounts before judging either: a bad one gets "scroll requires
// integer dx and dy", status 2, before anything is created. Then creates one
// source and one line-unit event with two wheels (dy vertical on the first,
// dx horizontal on the second, signs as given), posts it and releases it,
// then the source. No source: status 1, silently. No event: the source is
// released, "cannot create scroll event", status 1.
ExitStatus runScroll(std::string_view dxText, std::string_view dyText);

}  // namespace keypress
