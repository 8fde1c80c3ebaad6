// One run at a time per Wayland display, whichever backend posts there.
// Two runs that post at once mix their modifiers into each other's keys
// (KWin and mutter keep one keyboard state for every device), so a run
// takes the display's turn before its first press and holds it until its
// last release has been handled.
//
// The turn is an flock on a file in the user's runtime directory named
// after the display: runs of one user on one display share it, and the
// kernel lets go of it when the last descriptor holding it closes, however
// the run (or a guardian keeping a copy) ends. X takes its own turn on the
// display (x11_turn.h).
#pragma once

namespace keypress {

// Waits (kTurnWaitMs at most) until no other run holds the turn of the
// display WAYLAND_DISPLAY names, and takes it. Returns null once taken, or
// the line that says why the run cannot post: another run kept `desktop`
// (what the line calls the desktop: "KWin") busy, no runtime directory, one
// that others could write to or that is not absolute
// (runtime_directory.h), no descriptor left, a turn file that cannot be
// used (not a regular file, or another user's that this one cannot open).
// Called at most once per run.
const char* takeDisplayTurn(const char* desktop);

// The descriptor holding the run's turn, or -1 when it holds none: what a
// guardian keeps, so that the turn outlasts a killed run until the guardian
// has let go of its keys.
int heldDisplayTurn();

// Closes the run's descriptor of the turn. The turn is free once every copy
// is closed (a guardian's at its exit).
void giveBackDisplayTurn();

}  // namespace keypress
