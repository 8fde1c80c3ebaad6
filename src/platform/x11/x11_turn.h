// One run at a time per display. Two runs that post at once mix their
// modifier presses into each other's keys, so a run waits for its turn
// before it posts anything.
//
// The turn is an X selection the run owns: taken atomically (with the server
// grabbed for one round trip, nobody can take it in between), and given back
// by the server itself when the run's connection ends, however the run ends.
// Being a name on the display, not a file, nobody else can plant it where a
// run would trust it.
#pragma once

#include <xcb/xcb.h>

#include "platform/linux/turn_wait.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keys_down.h"

namespace keypress {

struct X11TurnRequest {
  xcb_intern_atom_cookie_t name;
  xcb_window_t owner;  // an unmapped window of the run's own
};

// Asks for the turn's name and makes the window that will own it, without
// waiting, so that this shares a round trip with what is asked next.
X11TurnRequest requestTurn(xcb_connection_t* connection);

enum class TurnOutcome { kTaken, kBusy, kNoAnswer };

// Waits until the turn is free and takes it; kBusy when another run kept it
// for kTurnWaitMs, kNoAnswer when the server stopped answering (each look
// has the connection's own deadline, so the wait ends within kTurnWaitMs
// plus one deadline) or answered with an error. Taken, `keysDown` has the
// keys down at the server as the turn was taken (the user's, since the run
// before has released its own), asked in the same round trip.
TurnOutcome takeTurn(XConnection* connection, X11TurnRequest request,
                     X11KeysDown* keysDown);

}  // namespace keypress
