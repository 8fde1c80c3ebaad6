// The modifier list of the "key" command: words joined by commas.
#pragma once

#include <string_view>

#include "platform/event_services.h"

namespace keypress {

// The mask of the modifier words in `modifierList`: "cmd", "ctrl", "alt"
// (Option) and "shift", matched exactly and case-sensitively. Pieces are split
// at commas and never trimmed; empty pieces, repeated words and unknown words
// add nothing. Never fails and never changes its argument.
CGEventFlags parseModifierList(std::string_view modifierList);

}  // namespace keypress
