#include "platform/wayland_client/seat.h"

#include "base/clock.h"

namespace keypress {
namespace {

// How long clients are given to take a keyboard or pointer that the seat
// did not have before our device joined it.
constexpr long kNewDeviceWaitNs = 20000000;

// The seat answers its binding with its capabilities before it handles our
// device's creation, sent after; the later events count our device too.
void noteCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  auto* bound = static_cast<BoundSeat*>(data);
  if (bound->capabilitiesKnown) return;
  bound->capabilitiesKnown = true;
  bound->capabilitiesBefore = capabilities;
}
// Bound at version 1, the seat never sends its name.
void ignoreSeatName(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener kSeatListener = {noteCapabilities, ignoreSeatName};

}  // namespace

void bindSeat(CompositorConnection* compositor, BoundSeat* bound) {
  if (bound->seat != nullptr) return;
  bound->seat = static_cast<wl_seat*>(wl_registry_bind(
      compositor->registry, compositor->globals.seat, &wl_seat_interface, 1));
  wl_seat_add_listener(bound->seat, &kSeatListener, bound);
}

void waitForClientsToTake(const BoundSeat& bound, uint32_t capability) {
  if ((bound.capabilitiesBefore & capability) == 0) {
    sleepWhole(kNewDeviceWaitNs);
  }
}

void releaseSeat(BoundSeat* bound) {
  if (bound->seat != nullptr) wl_seat_destroy(bound->seat);
  bound->seat = nullptr;
}

}  // namespace keypress
