// What the three actions share: posting their events in order with the fixed
// pause between them, and releasing what they created.
#pragma once

#include <stddef.h>

#include <string_view>

#include "base/exit_status.h"
#include "platform/event_services.h"

namespace keypress {

// The pause between two consecutive posts of one action. Receivers read a
// chord from separate transitions; without the pause some of them merge or
// drop the transitions of a chord.
constexpr unsigned kInterEventDelayUs = 15000;

// Releases each non-null event in order, then the source (when not null).
// Every object an action creates is released here, exactly once.
void releaseEventsThenSource(CGEventRef const* events, size_t count,
                             CGEventSourceRef source);

// Ends an action whose events could not all be created: releases what was
// (as releaseEventsThenSource) and writes one line, the platform's own when
// it says why the run failed (eventRunFailure), else `line`. Returns status 1.
ExitStatus abandonEvents(CGEventRef const* events, size_t count,
                         CGEventSourceRef source, std::string_view line);

// Posts `events` (none null) in order at the HID event tap, pausing
// kInterEventDelayUs between consecutive posts and not after the last, then
// releases them and `source`. Once the first event is posted, the sequence
// completes: signals that would end or stop the process take effect only
// after the release and the line (see holdEndingSignals). Returns status 0,
// or, when the platform says the run failed once released (a display that
// stopped answering mid-chord), writes the platform's line and returns 1.
ExitStatus postEventsThenRelease(CGEventRef const* events, size_t count,
                                 CGEventSourceRef source);

}  // namespace keypress
