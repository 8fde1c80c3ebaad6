// The Wayland backend of a build made without the Wayland client library: a
// Wayland session is refused, with the way to reach its X windows instead.
// The other operations are never reached, since open never succeeds.
#include "platform/linux/backend.h"

namespace {

const char* refuse() {
  return "cannot post events: this build cannot post to Wayland compositors "
         "(unset WAYLAND_DISPLAY to post to X windows)";
}

CGEventSourceRef noSource() { return nullptr; }
CGEventRef noKeyboardEvent(CGEventSourceRef, CGKeyCode, bool) {
  return nullptr;
}
CGEventRef noScrollEvent(CGEventSourceRef, int32_t, int32_t) {
  return nullptr;
}
void ignoreFlags(CGEventRef, CGEventFlags) {}
void ignorePost(CGEventRef) {}
void ignoreRelease(CFTypeRef) {}

}  // namespace

namespace keypress {

const LinuxBackend kWaylandBackend = {
    refuse,        noSource,   noKeyboardEvent, noScrollEvent,
    ignoreFlags,   ignorePost, ignoreRelease,
};

}  // namespace keypress
