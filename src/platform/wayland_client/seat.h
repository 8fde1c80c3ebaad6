// The seat a run's device joins, as both Wayland backends bind it: once,
// before the device is made, so that the seat's first capabilities event
// (its answer to the binding) says what it had before our device.
#pragma once

#include <stdint.h>

#include "platform/wayland_client/compositor_connection.h"
#include "platform/wayland_client/wayland_posting.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {

// The line of a compositor that offers no seat for a device to join.
constexpr char kNoSeat[] = "cannot post events: this Wayland compositor offers no seat";

struct BoundSeat {
  wl_seat* seat;  // null until bound
  uint32_t version;  // what it is bound at
  // The seat's capabilities before a device of ours joined it: the first
  // capabilities event only.
  uint32_t capabilitiesBefore;
  // What its latest capabilities event said.
  uint32_t capabilities;
  bool capabilitiesKnown;
};

// Binds the compositor's seat into `bound` (at version 3 where it is
// offered, for wl_keyboard.release, else 1), unless it is bound already.
// `bound` must stay where it is while the seat is bound: its listener
// writes there.
void bindSeat(CompositorConnection* compositor, BoundSeat* bound);

// What the seat hands a keyboard of the run's own: the user's keymap, and
// the active layout should the compositor tell a keyboard with no focus
// (it tells the focused window alone, which the run is not).
struct SeatKeymap {
  int file;  // the keymap's, -1 when none came; the caller's to close
  uint32_t size;
  bool layoutTold;
  uint32_t layout;
};

// Asks the seat for a keyboard of the run's own, waits through `posting`
// (settle) for what the compositor hands a new keyboard, the keymap first,
// into `keymap`, and lets go of the keyboard at the compositor too where
// the seat's version allows (release), so that it sends it nothing more: a
// keymap sent later (the seat's keyboard changed, by the run's own first
// key on some compositors) would bring the run a descriptor it may not have
// room for, which breaks the connection. The keymap's file is kept to be
// read after the round trip: a read within its wait would count as the
// compositor's silence.
void takeSeatKeymap(const BoundSeat& bound, WaylandPosting* posting, SeatKeymap* keymap);

// Closes the keymap's file, if one came.
void closeSeatKeymap(SeatKeymap* keymap);

// Once the compositor has answered a round trip sent after our device of
// `capability` (WL_SEAT_CAPABILITY_*) was made: where the seat had no device
// of that kind before, waits until the other clients can have taken the
// new one, and returns at once where it had one (a desktop with a keyboard
// and a mouse never waits here).
//
// A key (wheel step) sent before a client asked for its keyboard (pointer)
// reaches the focused window only as "already down" in its enter event, a
// press it ignores; nothing in the protocol tells when clients have asked.
// What can be known is waited for: the seat telling us it has the kind
// (the compositor tells every client in the same breath), then a round trip.
// Then the clients get a fixed grace to ask, a pause of the run's own
// rather than a wait on the compositor, so it does not come off the run's
// bound. A seat that never tells is waited for a little longer, within the
// run's bound, and the run goes on.
//
// kAnswered, or the failure of a round trip on the way.
Answer waitForClientsToTake(wl_display* display, const BoundSeat& bound,
                                   uint32_t capability);

// Destroys the seat's proxy, if bound.
void releaseSeat(BoundSeat* bound);

}  // namespace keypress
