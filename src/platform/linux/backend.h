// What a Linux backend offers the event services: open the run's one
// connection (or say why it cannot), then the same operations the tool
// calls, on objects of the backend's own making, and at the end the line
// that says why the run failed, if it did. The chooser in event_services.cpp
// picks one backend per run and forwards every call to it, so a backend never
// sees another's objects.
#pragma once

#include <stdint.h>

#include "platform/event_services.h"

namespace keypress {

struct LinuxBackend {
  // Opens the connection the run posts through and returns the run: the
  // backend's own object, holding all the run keeps (the connection, what
  // it holds down, how it failed). Null when the backend cannot post, with
  // `*refusal` set to the one line that says why not (a constant text).
  void* (*open)(const char** refusal);
  // The run's source, or null. Called at most once, with what open returned.
  CGEventSourceRef (*createSource)(void* run);
  CGEventRef (*createKeyboardEvent)(CGEventSourceRef source,
                                    CGKeyCode virtualKey, bool keyDown);
  // Whole lines: positive vertical is up, positive horizontal is left, as on
  // macOS; the backend chooses how many of its own steps a line is.
  CGEventRef (*createScrollEvent)(CGEventSourceRef source,
                                  int32_t verticalLines,
                                  int32_t horizontalLines);
  void (*setFlags)(CGEventRef event, CGEventFlags flags);
  // Posts nothing once the run has failed.
  void (*post)(CGEventRef event);
  void (*releaseEvent)(CGEventRef event);
  // Ends the run: lets go of whatever it still holds down (as far as the
  // server still listens), closes the connection and frees the run. Returns
  // null when everything posted reached the server, otherwise the one line
  // that says why the run failed (a constant text).
  const char* (*releaseSource)(CGEventSourceRef source);
};

// Posts to an X display through XTEST.
extern const LinuxBackend kX11Backend;

// Posts through a Wayland compositor's virtual keyboard and pointer.
extern const LinuxBackend kWaylandBackend;

}  // namespace keypress
