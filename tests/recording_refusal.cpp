// The stand-in's refusal line and run failure, where the platform leaves them
// to whoever supplies the event services (everywhere but macOS, whose line is
// the system's and whose runs never fail once granted). It refuses as the
// Linux build does in a session with no display, so that the shipped and the
// recorded binary answer alike in the suite.
#include "platform/event_services.h"
#include "recording_platform.h"

namespace keypress {

const char* eventAccessRefusal() {
  return "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY "
         "is set)";
}

const char* eventRunFailure() { return recording::runFailure(); }

}  // namespace keypress
