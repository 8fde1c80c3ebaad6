// The socket every Wayland connection of the tool is made on, the run's and
// a guardian's alike, connected within the run's bound. The client
// library's own connect (wl_display_connect) blocks for as long as the
// compositor's listening queue stays full: a compositor that is stopped or
// frozen keeps every later client waiting in connect(), and once it goes
// on, their events arrive late. So the socket is found as the library finds
// it, and connected here without blocking.
#pragma once

namespace keypress {

enum class SocketConnect {
  kConnected,
  kUnreachable,  // no such socket, nothing listening there, or no name
  kSilent,       // not yet accepted when the run's bound was spent
};

// A descriptor connected to the compositor (close-on-exec, blocking), or -1
// with `*outcome` saying why not. The socket is the one the library would
// use: WAYLAND_SOCKET, when set, is a descriptor already connected (made
// close-on-exec and taken: the variable is unset, so that no later
// connection takes it again); otherwise WAYLAND_DISPLAY ("wayland-0" when
// unset), a path when absolute, else a name in XDG_RUNTIME_DIR (which must
// then be absolute). A compositor whose listening queue is full is tried
// again every few milliseconds; that wait comes off the run's bound
// (run_deadline.h).
int connectCompositorSocket(SocketConnect* outcome);

}  // namespace keypress
