// The Wayland backend of a build made without the Wayland client library: a
// Wayland session is refused, with the way to reach its X windows instead.
// The other operations are never reached, since open never succeeds.
#include "platform/linux/backend.h"

namespace {

void* refuse(const char** refusal) {
  *refusal =
      "cannot post events: this build cannot post to Wayland compositors "
      "(unset WAYLAND_DISPLAY to post to X windows)";
  return nullptr;
}

CGEventSourceRef noSource(void*) { return nullptr; }
CGEventRef noKeyboardEvent(CGEventSourceRef, CGKeyCode, bool) {
  return nullptr;
}
CGEventRef noScrollEvent(CGEventSourceRef, int32_t, int32_t) {
  return nullptr;
}
void ignoreFlags(CGEventRef, CGEventFlags) {}
void ignorePost(CGEventRef) {}
void ignoreRelease(CGEventRef) {}
const char* noFailure(CGEventSourceRef) { return nullptr; }

}  // namespace

namespace keypress {

const LinuxBackend kWaylandBackend = {
    refuse,      noSource,   noKeyboardEvent, noScrollEvent,
    ignoreFlags, ignorePost, ignoreRelease,   noFailure,
};

}  // namespace keypress
