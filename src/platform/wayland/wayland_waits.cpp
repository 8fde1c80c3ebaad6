#include "platform/wayland/wayland_waits.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <time.h>

#include "base/clock.h"
#include "platform/wayland/wayland_protocol.h"

namespace keypress {
namespace {

// Waits for `events` on the connection until `deadlineMs`; false when the
// time ran out. A poll cut short by a signal is resumed.
bool waitFor(const WaylandLibrary& library, wl_display* display,
             short events, int64_t deadlineMs) {
  pollfd descriptor = {library.displayGetFd(display), events, 0};
  for (;;) {
    const int64_t left = deadlineMs - monotonicMs();
    if (left <= 0) return false;
    const int ready = poll(&descriptor, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the read tell
  }
}

WaylandAnswer flushUntil(const WaylandLibrary& library, wl_display* display,
                         int64_t deadlineMs) {
  while (library.displayFlush(display) < 0) {
    if (errno != EAGAIN) return WaylandAnswer::kLost;
    if (!waitFor(library, display, POLLOUT, deadlineMs)) {
      return WaylandAnswer::kSilent;
    }
  }
  return WaylandAnswer::kAnswered;
}

void markDone(void* data, wl_proxy*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
constexpr CallbackListener kSyncListener = {markDone};

// Reads and dispatches what has arrived, waiting for it until `deadlineMs`.
WaylandAnswer readEvents(const WaylandLibrary& library, wl_display* display,
                         int64_t deadlineMs) {
  if (library.displayPrepareRead(display) != 0) {
    // Events already queued: dispatch them first.
    return library.displayDispatchPending(display) < 0 ? WaylandAnswer::kLost
                                                       : WaylandAnswer::kAnswered;
  }
  if (!waitFor(library, display, POLLIN, deadlineMs)) {
    library.displayCancelRead(display);
    return WaylandAnswer::kSilent;
  }
  if (library.displayReadEvents(display) < 0 ||
      library.displayDispatchPending(display) < 0) {
    return WaylandAnswer::kLost;
  }
  return WaylandAnswer::kAnswered;
}

}  // namespace

WaylandAnswer flushRequests(const WaylandLibrary& library,
                            wl_display* display) {
  return flushUntil(library, display, monotonicMs() + kWaylandWaitMs);
}

WaylandAnswer roundTrip(const WaylandLibrary& library, wl_display* display) {
  const int64_t deadlineMs = monotonicMs() + kWaylandWaitMs;
  if (library.displayGetError(display) != 0) return WaylandAnswer::kLost;
  bool done = false;
  wl_proxy* callback = library.proxyMarshalFlags(
      reinterpret_cast<wl_proxy*>(display), kDisplaySync, &kCallbackInterface,
      1, 0, nullptr);
  if (callback == nullptr) return WaylandAnswer::kLost;
  library.proxyAddListener(
      callback, reinterpret_cast<void (**)(void)>(
                    const_cast<CallbackListener*>(&kSyncListener)),
      &done);
  WaylandAnswer answer = flushUntil(library, display, deadlineMs);
  while (answer == WaylandAnswer::kAnswered && !done) {
    answer = readEvents(library, display, deadlineMs);
  }
  // The callback points at `done`: it must not outlive this call.
  library.proxyDestroy(callback);
  return answer;
}

}  // namespace keypress
