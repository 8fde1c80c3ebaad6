// The "key" command: one press and release of a named key.
#pragma once

#include <string_view>

#include "base/exit_status.h"

namespace keypress {

// Looks `keyName` up first: an unknown name gets "unknown key: " and the name
// itself, status 2, before anything is created. Then creates one source and a
// key-down and a key-up event; sets the flags of both to exactly the mask of
// `modifierList` (0 included, so keys the user holds do not leak in); posts
// them kInterEventDelayUs apart; releases them, then the source. No source:
// status 1, silently. No key-down or key-up event: everything created is
// released, nothing is posted, "cannot create key event", status 1.
// Modifiers are flags only: no modifier key is ever pressed.
ExitStatus runKeyPress(std::string_view keyName, std::string_view modifierList);

}  // namespace keypress
