#include "platform/wayland_client/wayland_waits.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>

#include "base/clock.h"
#include "platform/linux/resource_shortage.h"

namespace keypress {
namespace {

constexpr char kSilent[] =
    "cannot post events: the Wayland compositor stopped answering";

// Waits for `events` on the connection until `deadlineMs`; false when the
// time ran out. A poll cut short by a signal is resumed.
bool waitFor(wl_display* display, short events, int64_t deadlineMs) {
  pollfd descriptor = {wl_display_get_fd(display), events, 0};
  for (;;) {
    const int64_t left = deadlineMs - monotonicMs();
    if (left <= 0) return false;
    const int ready = poll(&descriptor, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the read tell
  }
}

WaylandAnswer flushUntil(wl_display* display, int64_t deadlineMs) {
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) return WaylandAnswer::kLost;
    if (!waitFor(display, POLLOUT, deadlineMs)) return WaylandAnswer::kSilent;
  }
  return WaylandAnswer::kAnswered;
}

void markDone(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
constexpr wl_callback_listener kSyncListener = {markDone};

// Reads and dispatches what has arrived, waiting for it until `deadlineMs`.
WaylandAnswer readEvents(wl_display* display, int64_t deadlineMs) {
  if (wl_display_prepare_read(display) != 0) {
    // Events already queued: dispatch them first.
    return wl_display_dispatch_pending(display) < 0 ? WaylandAnswer::kLost
                                                    : WaylandAnswer::kAnswered;
  }
  if (!waitFor(display, POLLIN, deadlineMs)) {
    wl_display_cancel_read(display);
    return WaylandAnswer::kSilent;
  }
  if (wl_display_read_events(display) < 0 ||
      wl_display_dispatch_pending(display) < 0) {
    return WaylandAnswer::kLost;
  }
  return WaylandAnswer::kAnswered;
}

}  // namespace

const char kWaylandConnectionLost[] =
    "cannot post events: the connection to the Wayland compositor was lost";

const char* waylandFailureLine(wl_display* display, WaylandAnswer answer,
                               const char* refusedLine) {
  if (answer == WaylandAnswer::kSilent) return kSilent;
  const int error = wl_display_get_error(display);
  if (error == EPROTO) return refusedLine;
  // The library ends the connection when it cannot have a descriptor to
  // send (a keymap's) or receive one (the kernel drops what would not fit).
  if (isDescriptorShortage(error) || noDescriptorLeft()) return kTooManyOpenFiles;
  return kWaylandConnectionLost;
}

WaylandAnswer flushRequests(wl_display* display) {
  return flushUntil(display, monotonicMs() + kWaylandWaitMs);
}

WaylandAnswer roundTrip(wl_display* display) {
  const int64_t deadlineMs = monotonicMs() + kWaylandWaitMs;
  if (wl_display_get_error(display) != 0) return WaylandAnswer::kLost;
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (callback == nullptr) return WaylandAnswer::kLost;
  wl_callback_add_listener(callback, &kSyncListener, &done);
  WaylandAnswer answer = flushUntil(display, deadlineMs);
  while (answer == WaylandAnswer::kAnswered && !done) {
    answer = readEvents(display, deadlineMs);
  }
  // The callback points at `done`: it must not outlive this call.
  wl_callback_destroy(callback);
  return answer;
}

}  // namespace keypress
