// The Wayland backends of a build made without the Wayland client headers
// or wayland-scanner: a Wayland session is refused, with the way to reach
// its X windows instead. The other operations are never reached, since
// open never succeeds.
#include "platform/linux/backend.h"

namespace {

// A desktop reached by other means than the Wayland protocols (GNOME) may
// still be reached by a later backend; the first line stands otherwise.
void* refuse(keypress::CompositorConnection*, keypress::BackendRefusal* refusal) {
  refusal->line =
      "cannot post events: this build cannot post to Wayland compositors "
      "(unset WAYLAND_DISPLAY to post to X windows)";
  refusal->tryNext = true;
  return nullptr;
}

bool cannot(void*) { return false; }
uint16_t noKeyCode(void*, CGKeyCode) { return 0; }
void postNothing(void*, const keypress::LinuxEvent&) {}
const char* noFailure(void*) { return nullptr; }

}  // namespace

namespace keypress {

const LinuxBackend kWaylandBackend = {
    refuse, cannot, noKeyCode, cannot, postNothing, noFailure, "the Wayland compositor",
};

const LinuxBackend kKdeBackend = {
    refuse, cannot, noKeyCode, cannot, postNothing, noFailure, "KWin",
};

}  // namespace keypress
