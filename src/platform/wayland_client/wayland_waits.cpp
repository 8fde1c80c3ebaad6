#include "platform/wayland_client/wayland_waits.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>

#include "base/clock.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/run_deadline.h"

namespace keypress {
namespace {

// A wait's end, and the signal mask it waits under (null: the thread's).
struct Bound {
  int64_t deadlineMs;
  const sigset_t* admitted;
};

// Waits for `events` on the connection until the bound's deadline; false
// when the time ran out. It looks once even when no time is left. A poll
// cut short by a signal is resumed.
bool waitFor(wl_display* display, short events, const Bound& bound) {
  pollfd descriptor = {wl_display_get_fd(display), events, 0};
  for (;;) {
    int64_t left = bound.deadlineMs - monotonicMs();
    if (left < 0) left = 0;
    const timespec timeout = {static_cast<time_t>(left / 1000),
                              static_cast<long>(left % 1000) * 1000000};
    const int ready = ppoll(&descriptor, 1, &timeout, bound.admitted);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let the read tell
    if (ready == 0 && left == 0) return false;
  }
}

Answer flushUntil(wl_display* display, const Bound& bound) {
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) return Answer::kFailed;
    if (!waitFor(display, POLLOUT, bound)) return Answer::kOutOfTime;
  }
  return Answer::kAnswered;
}

void markDone(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
constexpr wl_callback_listener kSyncListener = {markDone};

// Reads and dispatches what has arrived, waiting for it within `bound`.
Answer readEvents(wl_display* display, const Bound& bound) {
  if (wl_display_prepare_read(display) != 0) {
    // Events already queued: dispatch them first.
    return wl_display_dispatch_pending(display) < 0 ? Answer::kFailed
                                                    : Answer::kAnswered;
  }
  if (!waitFor(display, POLLIN, bound)) {
    wl_display_cancel_read(display);
    return Answer::kOutOfTime;
  }
  if (wl_display_read_events(display) < 0 ||
      wl_display_dispatch_pending(display) < 0) {
    return Answer::kFailed;
  }
  return Answer::kAnswered;
}

Answer roundTripBy(wl_display* display, const Bound& bound) {
  if (wl_display_get_error(display) != 0) return Answer::kFailed;
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (callback == nullptr) return Answer::kFailed;
  wl_callback_add_listener(callback, &kSyncListener, &done);
  Answer answer = flushUntil(display, bound);
  while (answer == Answer::kAnswered && !done) {
    answer = readEvents(display, bound);
  }
  // The callback points at `done`: it must not outlive this call.
  wl_callback_destroy(callback);
  return answer;
}

// A round trip as one wait of the run's, within `wait`.
Answer roundTripDuring(wl_display* display, const RunWait& wait,
                              const sigset_t* admitted) {
  const Answer answer = roundTripBy(display, {wait.deadlineMs, admitted});
  endRunWait(wait);
  return answer;
}

}  // namespace

const char kWaylandConnectionLost[] =
    "cannot post events: the connection to the Wayland compositor was lost";
const char kWaylandSilent[] =
    "cannot post events: the Wayland compositor stopped answering";

const char* waylandFailureLine(wl_display* display, Answer answer,
                               const char* refusedLine) {
  if (answer == Answer::kOutOfTime) return kWaylandSilent;
  const int error = wl_display_get_error(display);
  if (error == EPROTO) return refusedLine;
  // The library ends the connection when it cannot have a descriptor to
  // send (a keymap's) or receive one (the kernel drops what would not fit).
  if (isDescriptorShortage(error) || noDescriptorLeft()) return kTooManyOpenFiles;
  return kWaylandConnectionLost;
}

Answer flushRequests(wl_display* display) {
  const RunWait wait = beginRunWait();
  const Answer answer = flushUntil(display, {wait.deadlineMs, nullptr});
  endRunWait(wait);
  return answer;
}

Answer roundTrip(wl_display* display) {
  return roundTripDuring(display, beginRunWait(), nullptr);
}

Answer roundTripWithin(wl_display* display, int boundMs) {
  return roundTripDuring(display, beginRunWaitWithin(boundMs), nullptr);
}

Answer roundTripAfterPress(wl_display* display, bool* late) {
  const Answer answer = roundTripWithin(display, kPressAnswerWaitMs);
  *late = answer == Answer::kOutOfTime && !runWaitSpent();
  return *late ? Answer::kAnswered : answer;
}

Answer roundTripAdmitting(wl_display* display, int boundMs,
                                 const sigset_t& admitted) {
  return roundTripDuring(display, beginRunWaitWithin(boundMs), &admitted);
}

}  // namespace keypress
