#include "platform/wayland_client/seat.h"

#include <unistd.h>

#include "base/clock.h"
#include "platform/linux/run_deadline.h"

namespace keypress {
namespace {

// How long the other clients are given to ask for a keyboard or pointer the
// seat did not have, once the compositor has told them of it. GTK, Qt and
// Chromium ask as soon as they read the seat's event, but on a busy machine
// a client may wait for the processor well beyond what the compositor
// takes: the grace is well beyond the slowest asking seen beside busy
// loops on two processors, even with the test suite running there too
// (bench/README.md, "A device the seat did not have").
constexpr long kGraceNs = 150000000;

// How long a seat that never tells of our device's kind is waited for.
// Nothing can be known of its clients then (one may keep a keyboard or
// pointer from before and take events through it): they get longer than
// the grace, and the run goes on.
constexpr int kUntoldWaitMs = 250;

// How often the seat is asked again meanwhile: each time a round trip.
constexpr int kAskAgainMs = 10;

// The seat answers its binding with its capabilities before it handles our
// device's creation, sent after; the later events count our device too.
void noteCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  auto* bound = static_cast<BoundSeat*>(data);
  bound->capabilities = capabilities;
  if (bound->capabilitiesKnown) return;
  bound->capabilitiesKnown = true;
  bound->capabilitiesBefore = capabilities;
}
// The seat's name (version 2 on): of no use to a run.
void ignoreSeatName(void*, wl_seat*, const char*) {}

// The version of wl_keyboard.release.
constexpr uint32_t kKeyboardReleaseVersion = 3;
constexpr wl_seat_listener kSeatListener = {noteCapabilities, ignoreSeatName};

// A pause before asking the seat again: a wait on the compositor, so it
// comes off the run's bound (none once the bound is spent).
void pauseBeforeAskingAgain() {
  const RunWait wait = beginRunWaitWithin(kAskAgainMs);
  const int64_t left = wait.deadlineMs - monotonicMs();
  if (left > 0) sleepWhole(left * 1000000);
  endRunWait(wait);
}

// Round trips until the seat has told us it has `capability`, for at most
// kUntoldWaitMs and within the run's bound. kAnswered whether or not it
// told; otherwise the round trip's failure.
Answer untilTold(wl_display* display, const BoundSeat& bound, uint32_t capability) {
  const int64_t untilMs = monotonicMs() + kUntoldWaitMs;
  while ((bound.capabilities & capability) == 0) {
    if (monotonicMs() >= untilMs || runWaitSpent()) return Answer::kAnswered;
    pauseBeforeAskingAgain();
    const Answer answer = roundTrip(display);
    if (answer != Answer::kAnswered) return answer;
  }
  return Answer::kAnswered;
}

// A keyboard of the run's own: its keymap, the first that comes.
void takeKeymap(void* data, wl_keyboard*, uint32_t format, int32_t file, uint32_t size) {
  auto* keymap = static_cast<SeatKeymap*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && keymap->file < 0) {
    keymap->file = file;
    keymap->size = size;
    return;
  }
  close(file);
}

// It has no focus (the run shows no window): nothing else comes, bar what
// a compositor may send every keyboard.
void ignoreEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void takeLayout(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t,
                uint32_t group) {
  auto* keymap = static_cast<SeatKeymap*>(data);
  keymap->layout = group;
  keymap->layoutTold = true;
}
void ignoreRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

constexpr wl_keyboard_listener kSeatKeyboardListener = {
    takeKeymap, ignoreEnter, ignoreLeave, ignoreKey, takeLayout, ignoreRepeatInfo,
};

}  // namespace

void bindSeat(CompositorConnection* compositor, BoundSeat* bound) {
  if (bound->seat != nullptr) return;
  bound->version = compositor->globals.seatVersion >= kKeyboardReleaseVersion
                       ? kKeyboardReleaseVersion
                       : 1;
  bound->seat = static_cast<wl_seat*>(wl_registry_bind(
      compositor->registry, compositor->globals.seat, &wl_seat_interface, bound->version));
  wl_seat_add_listener(bound->seat, &kSeatListener, bound);
}

void takeSeatKeymap(const BoundSeat& bound, WaylandPosting* posting, SeatKeymap* keymap) {
  *keymap = {-1, 0, false, 0};
  wl_keyboard* keyboard = wl_seat_get_keyboard(bound.seat);
  wl_keyboard_add_listener(keyboard, &kSeatKeyboardListener, keymap);
  settle(posting);
  if (bound.version >= kKeyboardReleaseVersion) {
    wl_keyboard_release(keyboard);
  } else {
    wl_keyboard_destroy(keyboard);
  }
}

void closeSeatKeymap(SeatKeymap* keymap) {
  if (keymap->file >= 0) close(keymap->file);
  keymap->file = -1;
}

Answer waitForClientsToTake(wl_display* display, const BoundSeat& bound,
                                   uint32_t capability) {
  if ((bound.capabilitiesBefore & capability) != 0) return Answer::kAnswered;
  Answer answer = untilTold(display, bound, capability);
  if (answer != Answer::kAnswered || (bound.capabilities & capability) == 0) {
    return answer;
  }
  // The compositor sent the same event to every client before its answer
  // to this one.
  answer = roundTrip(display);
  if (answer == Answer::kAnswered) sleepWhole(kGraceNs);
  return answer;
}

void releaseSeat(BoundSeat* bound) {
  if (bound->seat != nullptr) wl_seat_destroy(bound->seat);
  bound->seat = nullptr;
}

}  // namespace keypress
