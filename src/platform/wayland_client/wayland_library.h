// The Wayland client library, loaded only by a run that posts to a Wayland
// compositor. Linked, it and libffi would load into every run, X runs and
// usage errors included (bench/wayland.sh shows the cost); so it is opened
// with dlopen on the first use and its functions are called through this
// table (wayland_client.h gives them back their own names).
#pragma once

#include <wayland-client-core.h>

namespace keypress {

struct WaylandLibrary {
  decltype(&wl_display_connect_to_fd) displayConnectToFd;
  decltype(&wl_display_disconnect) displayDisconnect;
  decltype(&wl_display_get_fd) displayGetFd;
  decltype(&wl_display_get_error) displayGetError;
  decltype(&wl_display_flush) displayFlush;
  decltype(&wl_display_prepare_read) displayPrepareRead;
  decltype(&wl_display_cancel_read) displayCancelRead;
  decltype(&wl_display_read_events) displayReadEvents;
  decltype(&wl_display_dispatch_pending) displayDispatchPending;
  decltype(&wl_proxy_marshal_flags) proxyMarshalFlags;
  decltype(&wl_proxy_add_listener) proxyAddListener;
  decltype(&wl_proxy_destroy) proxyDestroy;
  decltype(&wl_proxy_get_version) proxyGetVersion;
  decltype(&wl_proxy_set_user_data) proxySetUserData;
  decltype(&wl_proxy_get_user_data) proxyGetUserData;
  decltype(&wl_log_set_handler_client) logSetHandlerClient;
};

// The library's functions, filled in by loadWaylandLibrary. One table for
// the process rather than a member of the run: the generated protocol
// functions reach the library through fixed names (wayland_client.h), and
// the library, once loaded, stays for the life of the process anyway.
extern WaylandLibrary gWaylandLibrary;

// Loads the library and fills gWaylandLibrary; false when it is not
// installed (or lacks one of the functions). Only the first call loads; it
// also silences the library's own messages on standard error: the tool
// writes at most one line, its own.
bool loadWaylandLibrary();

}  // namespace keypress
