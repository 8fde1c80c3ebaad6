// What a Linux backend offers the event services: open the run's one
// connection (or say why it cannot), then the same operations the tool calls,
// on objects of the backend's own making. The chooser in event_services.cpp
// picks one backend per run and forwards every call to it, so a backend never
// sees another's objects.
#pragma once

#include <stdint.h>

#include "platform/event_services.h"

namespace keypress {

struct LinuxBackend {
  // Opens the connection the run posts through. Returns null when the backend
  // can post, otherwise the one line that says why not (a constant text).
  const char* (*open)();
  // A new source on the opened connection, or null. Called at most once.
  CGEventSourceRef (*createSource)();
  CGEventRef (*createKeyboardEvent)(CGEventSourceRef source,
                                    CGKeyCode virtualKey, bool keyDown);
  // Whole lines: positive vertical is up, positive horizontal is left, as on
  // macOS; the backend chooses how many of its own steps a line is.
  CGEventRef (*createScrollEvent)(CGEventSourceRef source,
                                  int32_t verticalLines,
                                  int32_t horizontalLines);
  void (*setFlags)(CGEventRef event, CGEventFlags flags);
  void (*post)(CGEventRef event);
  // Releases an event, or the source (and with it the connection).
  void (*release)(CFTypeRef object);
};

// Posts to an X display through XTEST.
extern const LinuxBackend kX11Backend;

// Posts through a Wayland compositor's virtual keyboard and pointer.
extern const LinuxBackend kWaylandBackend;

}  // namespace keypress
