// The seat a run's device joins, as both Wayland backends bind it: once,
// before the device is made, so that the seat's first capabilities event
// (its answer to the binding) says what it had before our device.
#pragma once

#include <stdint.h>

#include "platform/wayland_client/compositor_connection.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {

struct BoundSeat {
  wl_seat* seat;  // null until bound
  // The seat's capabilities before a device of ours joined it: the first
  // capabilities event only.
  uint32_t capabilitiesBefore;
  // What its latest capabilities event said.
  uint32_t capabilities;
  bool capabilitiesKnown;
};

// Binds the compositor's seat into `bound` (at version 1), unless it is
// bound already. `bound` must stay where it is while the seat is bound: its
// listener writes there.
void bindSeat(CompositorConnection* compositor, BoundSeat* bound);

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
