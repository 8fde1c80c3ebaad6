// Which layout of the user's keymap KWin types in now. KWin hands every
// client the same keymap text whichever layout is active, and tells the
// active one (the group of wl_keyboard.modifiers) only to the client that
// has the keyboard focus, which a run never has; its keyboard layout
// service on the session bus tells anyone.
#pragma once

#include <stdint.h>

namespace keypress {

// How long the question may take at most (within the run's bound, which it
// counts against): a bus that does not answer it must leave the run its
// time for KWin.
constexpr int kLayoutQuestionWaitMs = 500;

// Asks KWin's layout service (org.kde.keyboard, /Layouts,
// org.kde.KeyboardLayouts.getLayout) for the index of the active layout,
// through the D-Bus library opened at run time; true with `*layout` set
// once answered, false when there is no library or bus, no such service,
// or no answer in time.
bool askKWinsActiveLayout(uint32_t* layout);

}  // namespace keypress
