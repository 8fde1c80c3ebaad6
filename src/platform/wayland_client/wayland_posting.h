// How a run that posts over a Wayland connection (the wlroots and KDE
// backends) waits for the compositor and ends: every post waits until the
// compositor has processed it, the first wait that fails sticks (nothing is
// waited for after it, nothing more is pressed), and the run's end lets go
// of whatever it still holds, as far as the compositor still listens.
#pragma once

#include "platform/linux/run_keys.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {

// The run's connection, its keys and how its waits went.
struct WaylandPosting {
  wl_display* display;  // the compositor's
  RunKeys keys;
  Answer failure;  // the first wait that did not get its answer
};

inline bool isAnswering(const WaylandPosting& posting) {
  return posting.failure == Answer::kAnswered;
}

// Waits until the compositor has processed everything sent so far (once it
// has, so has the guardian's copy of what was released).
inline void settle(WaylandPosting* posting) {
  if (!isAnswering(*posting)) return;
  posting->failure = roundTrip(posting->display);
  if (isAnswering(*posting)) noteProcessed(&posting->keys.guardian);
}

// After a key goes down: as settle, but no longer than the pause that
// follows; unanswered by then, the run goes on.
inline void settleAfterPress(WaylandPosting* posting) {
  if (!isAnswering(*posting)) return;
  bool late = false;
  posting->failure = roundTripAfterPress(posting->display, &late);
  if (isAnswering(*posting) && !late) noteProcessed(&posting->keys.guardian);
}

// Whose connection a run's guardian releases through.
enum class GuardianConnection {
  kTheRuns,  // a copy of the run's: what the run sent reaches the compositor first
  kItsOwn,   // one it makes once the run is gone: nothing orders the two
};

// Ends the posting: releases what the run holds through `send` (run_keys.h)
// and waits for that; once everything is released and processed, the
// guardian stands down. A compositor that went silent may only be slow:
// what it reads later must leave nothing down, so the releases are flushed
// and the guardian, still told of everything that may be down, is left to
// it. Through the run's own connection they come before anything the
// guardian sends, so once flushed it may hear of them. Returns the
// failure's line (`refusedLine` for a compositor that ended the connection
// over a request), or null.
template <typename Send>
const char* endPosting(WaylandPosting* posting, Send send, GuardianConnection guardian,
                       const char* refusedLine) {
  if (isAnswering(*posting)) {
    if (releaseEverything(&posting->keys, send)) settle(posting);
    if (isAnswering(*posting)) noteStandDown(&posting->keys.guardian);
  } else if (posting->failure == Answer::kOutOfTime) {
    releaseEverything(&posting->keys, send);
    if (flushRequests(posting->display) == Answer::kAnswered &&
        guardian == GuardianConnection::kTheRuns) {
      noteProcessed(&posting->keys.guardian);
    }
  }
  if (isAnswering(*posting)) return nullptr;
  return waylandFailureLine(posting->display, posting->failure, refusedLine);
}

}  // namespace keypress
