#include "synth/event_sequence.h"

#include "base/clock.h"
#include "base/diagnostic.h"
#include "synth/held_signals.h"

namespace keypress {
namespace {

// Sleeps the whole pause even when a signal wakes the thread early: the
// receiver must see at least kInterEventDelayUs between two transitions.
void pauseBetweenEvents() {
  sleepWhole(static_cast<long>(kInterEventDelayUs) * 1000);
}

// Writes the platform's line when it says the run failed. Returns whether
// it did.
bool reportedRunFailure() {
  const char* failure = eventRunFailure();
  if (failure == nullptr) return false;
  writeDiagnosticLine(failure);
  return true;
}

}  // namespace

void releaseEventsThenSource(CGEventRef const* events, size_t count,
                             CGEventSourceRef source) {
  for (size_t i = 0; i < count; ++i) {
    if (events[i] != nullptr) CFRelease(events[i]);
  }
  if (source != nullptr) CFRelease(source);
}

ExitStatus abandonEvents(CGEventRef const* events, size_t count,
                         CGEventSourceRef source, std::string_view line) {
  releaseEventsThenSource(events, count, source);
  if (!reportedRunFailure()) writeDiagnosticLine(line);
  return ExitStatus::kPlatformFailed;
}

ExitStatus postEventsThenRelease(CGEventRef const* events, size_t count,
                                 CGEventSourceRef source) {
  const sigset_t previous = holdEndingSignals();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) pauseBetweenEvents();
    CGEventPost(kCGHIDEventTap, events[i]);
  }
  releaseEventsThenSource(events, count, source);
  const ExitStatus status =
      reportedRunFailure() ? ExitStatus::kPlatformFailed : ExitStatus::kPosted;
  releaseEndingSignals(previous);
  return status;
}

}  // namespace keypress
