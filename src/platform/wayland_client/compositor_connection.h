// The run's connection to the session's Wayland compositor, and the one scan
// of its globals that both Wayland backends read. The chooser tries the
// wlroots backend, then KDE's: the one that passes the session on hands
// its connection to the next (backend.h), so that a run connects and scans
// once.
#pragma once

#include <stdint.h>

#include "platform/wayland_client/wayland_client.h"

namespace keypress {

// The globals the backends look for, by their names at the compositor (0:
// not offered).
struct CompositorGlobals {
  uint32_t seat;             // the first wl_seat: on a desktop, the only one
  uint32_t seatVersion;
  uint32_t keyboardManager;  // zwp_virtual_keyboard_manager_v1
  uint32_t pointerManager;   // zwlr_virtual_pointer_manager_v1
  uint32_t fakeInput;        // org_kde_kwin_fake_input, to a granted program
  uint32_t fakeInputVersion;
  uint32_t keyState;         // org_kde_kwin_keystate, to a granted program
  uint32_t keyStateVersion;
  bool plasmaShell;          // org_kde_plasma_shell: the compositor is KWin
};

struct CompositorConnection {
  wl_display* display;
  wl_registry* registry;
  CompositorGlobals globals;
};

// `passedOn`, the connection a backend before this one passed on
// (BackendRefusal::passedOn), when there is one; otherwise the compositor
// WAYLAND_DISPLAY names (compositor_socket.h),
// connected and its globals scanned, both within the run's bound. The
// caller owns it. Null with `*refusal` set to the line that says why not:
// the library cannot be loaded, the display cannot be reached, it did not
// accept or answer within the bound, or the scan's wait failed
// (`refusedLine` when the compositor ended the connection over a request).
CompositorConnection* connectToCompositor(CompositorConnection* passedOn,
                                          const char* refusedLine, const char** refusal);

// Destroys the registry, disconnects and frees the connection. Every object
// bound through it must be destroyed first: the library frees only the
// display.
void closeCompositor(CompositorConnection* connection);

}  // namespace keypress
