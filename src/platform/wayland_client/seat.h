// The seat a run's device joins, as both Wayland backends bind it: once,
// before the device is made, so that the seat's first capabilities event
// (its answer to the binding) says what it had before our device.
#pragma once

#include <stdint.h>

#include "platform/wayland_client/compositor_connection.h"

namespace keypress {

struct BoundSeat {
  wl_seat* seat;  // null until bound
  // The seat's capabilities before a device of ours joined it: the first
  // capabilities event only.
  uint32_t capabilitiesBefore;
  bool capabilitiesKnown;
};

// Binds the compositor's seat into `bound` (at version 1), unless it is
// bound already. `bound` must stay where it is while the seat is bound: its
// listener writes there.
void bindSeat(CompositorConnection* compositor, BoundSeat* bound);

// Once the compositor has answered a round trip sent after our device of
// `capability` (WL_SEAT_CAPABILITY_*) was made: where the seat had no device
// of that kind before, gives the other clients time to take the new one.
// A key (wheel step) sent before a client asked for its keyboard (pointer)
// reaches the focused window only as "already down" in its enter event, a
// press it ignores; nothing in the protocol tells when clients have asked.
void waitForClientsToTake(const BoundSeat& bound, uint32_t capability);

// Destroys the seat's proxy, if bound.
void releaseSeat(BoundSeat* bound);

}  // namespace keypress
