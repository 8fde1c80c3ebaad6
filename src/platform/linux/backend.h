// What a Linux backend offers the event services. The chooser in
// backend_chooser.cpp picks one backend per run, makes the tool's source and
// events itself (what an event says is the same for every backend: a
// LinuxEvent) and asks the backend only what it alone knows: how to open
// the run's connection, whether it can post a key and with which code, how
// to post, and how the run ended.
#pragma once

#include <stdint.h>

#include "platform/event_services.h"

namespace keypress {

// An event as the tool made it: a key transition or a scroll, with the flags
// set on it.
struct LinuxEvent {
  bool isScroll;
  // A key event: the tool's virtual key code, the backend's own code for it
  // (from keyCodeFor) and whether the key goes down.
  CGKeyCode virtualKey;
  uint16_t keyCode;
  bool keyDown;
  // A scroll, in whole lines: positive vertical is up, positive horizontal
  // is left, as on macOS; the backend chooses how many of its own steps a
  // line is.
  int32_t verticalLines;
  int32_t horizontalLines;
  CGEventFlags flags;
};

// A run's connection to the session's Wayland compositor, with its scan of
// the globals (wayland_client/compositor_connection.h): what a backend that
// speaks Wayland and passes the session on leaves to the next, so that a
// run connects and scans once.
struct CompositorConnection;

// Why a backend did not open.
struct BackendRefusal {
  // The one line that says why not (a constant text).
  const char* line;
  // Whether the next backend of the session's list may still reach the
  // session: true when it offers nothing this backend speaks (a Wayland
  // compositor with none of the protocols of one backend may be a desktop
  // that another reaches by other means), false when this backend found
  // its desktop and was refused there, or could not look.
  bool tryNext;
  // The connection left to the next backend (only with tryNext), or null.
  CompositorConnection* passedOn;
};

struct LinuxBackend {
  // Opens the connection the run posts through and returns the run: the
  // backend's own object, holding all the run keeps (the connection, what
  // it holds down, how it failed). Null when the backend cannot post, with
  // `*refusal` saying why not. `passedOn` is what the backend before it in
  // the session's list passed on (null for none), which this one then owns:
  // only a backend that speaks Wayland follows one that passes a connection
  // on.
  void* (*open)(CompositorConnection* passedOn, BackendRefusal* refusal);
  // Readies the opened run for posting, as the tool makes its source: false
  // when it cannot. Called at most once, before any other call on the run.
  bool (*startPosting)(void* run);
  // The backend's code for the key `virtualKey` (an X key code, an evdev
  // code), made ready to post; 0 when the run cannot post that key. Asked
  // as each key event is made, before the first post.
  uint16_t (*keyCodeFor)(void* run, CGKeyCode virtualKey);
  // Readies the run to post scrolls (a backend may make its device here):
  // false when it cannot. Asked as each scroll event is made, before the
  // first post.
  bool (*prepareToScroll)(void* run);
  // Posts the event, and returns once the server has processed it. Posts
  // nothing once the run has failed.
  void (*post)(void* run, const LinuxEvent& event);
  // Ends the run: lets go of whatever it still holds down (as far as the
  // server still listens), closes the connection and frees the run. Returns
  // null when everything posted reached the server, otherwise the one line
  // that says why the run failed (a constant text).
  const char* (*end)(void* run);
  // What the busy line calls the desktop ("KWin") when another run kept
  // the turn of the session's Wayland display (display_turn.h), which the
  // chooser takes for the run; null for a backend that takes a turn of its
  // own (X).
  const char* desktopName;
};

// Posts to an X display through XTEST.
extern const LinuxBackend kX11Backend;

// Posts through a Wayland compositor's virtual keyboard and pointer
// (wlroots compositors).
extern const LinuxBackend kWaylandBackend;

// Posts through KWin's fake input: KDE Plasma, which offers neither virtual
// device.
extern const LinuxBackend kKdeBackend;

// Posts through mutter's remote-desktop interface on the session bus: GNOME
// on Wayland, which offers neither virtual device.
extern const LinuxBackend kGnomeBackend;

}  // namespace keypress
