// The platform for systems without event services: permission is never
// granted, so every well-shaped command line ends at the permission gate
// with status 1. The other calls exist only so that the tool links; the
// gate keeps them from ever being reached, and they create nothing.
#include "platform/event_services.h"

namespace keypress {

const char* eventAccessRefusal() {
  return "cannot post events: this build has no event services";
}

const char* eventRunFailure() { return nullptr; }

}  // namespace keypress

extern "C" {

bool CGPreflightPostEventAccess(void) { return false; }

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID) { return nullptr; }

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode, bool) {
  return nullptr;
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef, CGScrollEventUnit,
                                         uint32_t, int32_t, ...) {
  return nullptr;
}

void CGEventSetFlags(CGEventRef, CGEventFlags) {}

void CGEventPost(CGEventTapLocation, CGEventRef) {}

void CFRelease(CFTypeRef) {}

}  // extern "C"
