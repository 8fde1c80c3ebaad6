// The "paste" command: the Command-V chord as four real key transitions.
#pragma once

#include "base/exit_status.h"

namespace keypress {

// Creates one source, finds the paste key in the user's layout
// (pasteKeyCode), then creates the four events (Command down, V down, V up,
// Command up), all before looking at any; sets exactly the Command flag on
// the first three and leaves the Command key-up as created; posts them
// kInterEventDelayUs apart; releases the events in order, then the source.
// No source: status 1, silently, and no layout looked up. Any event missing:
// everything created is released, nothing is posted, "cannot create paste
// shortcut", status 1.
ExitStatus runPaste();

}  // namespace keypress
