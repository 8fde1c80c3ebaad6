// The Wayland client library, loaded only by a run that posts to a Wayland
// compositor. Linking it would load it and libffi into every run, X runs and
// usage errors included, which costs about half again the instructions of a
// process that does nothing; so it is opened with dlopen on the first use
// and its functions are called through this table.
#pragma once

#include <wayland-client-core.h>

namespace keypress {

struct WaylandLibrary {
  decltype(&wl_display_connect) displayConnect;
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
  decltype(&wl_log_set_handler_client) logSetHandlerClient;
};

// The library's functions, or null when it is not installed (or lacks one
// of them). The first call loads it and silences its own messages on
// standard error: the tool writes at most one line, its own.
const WaylandLibrary* loadWaylandLibrary();

}  // namespace keypress
