// The usage text: the whole grammar of the tool, shown for any command line
// of the wrong shape.
#pragma once

#include <string_view>

namespace keypress {

// The tool always names itself here, never argument 0: callers compare it.
constexpr std::string_view kUsageText =
    "usage: dulvix-keypress paste | key <name> [cmd,ctrl,alt,shift] | "
    "scroll <dx> <dy>";

// Writes kUsageText as one diagnostic line.
void writeUsage();

}  // namespace keypress
