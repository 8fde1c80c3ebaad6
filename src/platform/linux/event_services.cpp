// The event services on Linux: one binary reaches both kinds of desktop. The
// permission query picks the backend from the session the tool was started
// in, opens it, and every later call goes to that backend alone.
//
// A Wayland session gets the Wayland backend even when it also offers an X
// display: XTEST events reach only the X clients of such a session, so
// posting there and exiting 0 would report a success that did not happen.
// Reaching X windows on purpose is a matter of running with WAYLAND_DISPLAY
// unset.
#include <stdarg.h>
#include <stdlib.h>

#include "platform/event_services.h"
#include "platform/linux/backend.h"

namespace {

constexpr char kNoSession[] =
    "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY is "
    "set)";

// The run's backend and what it opened, its one source once made, and why
// the run failed, once the source is released.
const keypress::LinuxBackend* gBackend = nullptr;
void* gRun = nullptr;
CGEventSourceRef gSource = nullptr;
const char* gRefusal = kNoSession;
const char* gRunFailure = nullptr;

bool isSet(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

const keypress::LinuxBackend* backendOfThisSession() {
  if (isSet("WAYLAND_DISPLAY")) return &keypress::kWaylandBackend;
  if (isSet("DISPLAY")) return &keypress::kX11Backend;
  return nullptr;
}

}  // namespace

namespace keypress {

const char* eventAccessRefusal() { return gRefusal; }

const char* eventRunFailure() { return gRunFailure; }

}  // namespace keypress

extern "C" {

bool CGPreflightPostEventAccess(void) {
  if (gBackend != nullptr) return true;
  const keypress::LinuxBackend* candidate = backendOfThisSession();
  if (candidate == nullptr) {
    gRefusal = kNoSession;
    return false;
  }
  const char* refusal = kNoSession;
  void* run = candidate->open(&refusal);
  if (run == nullptr) {
    gRefusal = refusal;
    return false;
  }
  gBackend = candidate;
  gRun = run;
  return true;
}

// One source per run: the run is the backend's, and the source ends it.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID) {
  if (!CGPreflightPostEventAccess() || gRun == nullptr) return nullptr;
  gSource = gBackend->createSource(gRun);
  if (gSource != nullptr) gRun = nullptr;
  return gSource;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source,
                                      CGKeyCode virtualKey, bool keyDown) {
  if (source == nullptr || gBackend == nullptr) return nullptr;
  return gBackend->createKeyboardEvent(source, virtualKey, keyDown);
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source,
                                         CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1,
                                         ...) {
  // Lines only, and one to three wheels: the third (depth) has no
  // counterpart here and is ignored.
  if (source == nullptr || gBackend == nullptr ||
      units != kCGScrollEventUnitLine || wheelCount < 1 || wheelCount > 3) {
    return nullptr;
  }
  int32_t wheel2 = 0;
  if (wheelCount >= 2) {
    va_list more;
    va_start(more, wheel1);
    wheel2 = va_arg(more, int32_t);
    va_end(more);
  }
  return gBackend->createScrollEvent(source, wheel1, wheel2);
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  if (event != nullptr && gBackend != nullptr) gBackend->setFlags(event, flags);
}

void CGEventPost(CGEventTapLocation, CGEventRef event) {
  if (event != nullptr && gBackend != nullptr) gBackend->post(event);
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr || gBackend == nullptr) return;
  if (object != gSource) {
    gBackend->releaseEvent(static_cast<CGEventRef>(const_cast<void*>(object)));
    return;
  }
  gSource = nullptr;
  const char* failure = gBackend->releaseSource(
      static_cast<CGEventSourceRef>(const_cast<void*>(object)));
  if (failure != nullptr) gRunFailure = failure;
}

}  // extern "C"
