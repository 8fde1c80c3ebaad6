#include "synth/event_sequence.h"

#include <errno.h>
#include <time.h>

#include "synth/held_signals.h"

namespace keypress {
namespace {

// Sleeps the whole pause even when a signal wakes the thread early: the
// receiver must see at least kInterEventDelayUs between two transitions.
void pauseBetweenEvents() {
  timespec remaining = {0, static_cast<long>(kInterEventDelayUs) * 1000};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

void releaseEventsThenSource(CGEventRef const* events, size_t count,
                             CGEventSourceRef source) {
  for (size_t i = 0; i < count; ++i) {
    if (events[i] != nullptr) CFRelease(events[i]);
  }
  if (source != nullptr) CFRelease(source);
}

void postEventsThenRelease(CGEventRef const* events, size_t count,
                           CGEventSourceRef source) {
  const sigset_t previous = holdEndingSignals();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) pauseBetweenEvents();
    CGEventPost(kCGHIDEventTap, events[i]);
  }
  releaseEventsThenSource(events, count, source);
  releaseEndingSignals(previous);
}

}  // namespace keypress
