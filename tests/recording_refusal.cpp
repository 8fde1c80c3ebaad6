// The stand-in's refusal line where the platform leaves the line to whoever
// supplies the event services (everywhere but macOS, whose line is the
// system's). It refuses as the Linux build does in a session with no display,
// so that the shipped and the recorded binary answer alike in the suite.
#include "platform/event_services.h"

namespace keypress {

const char* eventAccessRefusal() {
  return "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY "
         "is set)";
}

}  // namespace keypress
