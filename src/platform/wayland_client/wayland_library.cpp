#include "platform/wayland_client/wayland_library.h"

#include <stdarg.h>

#include "platform/linux/run_time_library.h"

namespace keypress {

// Static storage starts every member null, so a wl_ call made before a successful load would jump
// through a null pointer.
WaylandLibrary gWaylandLibrary;

namespace {

// The library's run-time name: the one every distribution installs with the
// library itself, not only with its development files.
constexpr char kLibraryName[] = "libwayland-client.so.0";

void ignoreLibraryMessage(const char*, va_list) {}

bool resolveAll(void* handle) {
  WaylandLibrary& l = gWaylandLibrary;
  return resolveFunction(handle, "wl_display_connect_to_fd", &l.displayConnectToFd) &&
         resolveFunction(handle, "wl_display_disconnect", &l.displayDisconnect) &&
         resolveFunction(handle, "wl_display_get_fd", &l.displayGetFd) &&
         resolveFunction(handle, "wl_display_get_error", &l.displayGetError) &&
         resolveFunction(handle, "wl_display_flush", &l.displayFlush) &&
         resolveFunction(handle, "wl_display_prepare_read", &l.displayPrepareRead) &&
         resolveFunction(handle, "wl_display_cancel_read", &l.displayCancelRead) &&
         resolveFunction(handle, "wl_display_read_events", &l.displayReadEvents) &&
         resolveFunction(handle, "wl_display_dispatch_pending",
                         &l.displayDispatchPending) &&
         // The generated protocol code calls wl_proxy_marshal_flags: a
         // library older than it cannot run that code.
         resolveFunction(handle, "wl_proxy_marshal_flags", &l.proxyMarshalFlags) &&
         resolveFunction(handle, "wl_proxy_add_listener", &l.proxyAddListener) &&
         resolveFunction(handle, "wl_proxy_destroy", &l.proxyDestroy) &&
         resolveFunction(handle, "wl_proxy_get_version", &l.proxyGetVersion) &&
         resolveFunction(handle, "wl_proxy_set_user_data", &l.proxySetUserData) &&
         resolveFunction(handle, "wl_proxy_get_user_data", &l.proxyGetUserData) &&
         resolveFunction(handle, "wl_log_set_handler_client", &l.logSetHandlerClient);
}

// The library, quiet: what it would print is not the tool's to say.
bool resolveAllQuietly(void* handle) {
  // The handler's setter is resolved last, so it can be called only after the whole chain
  // succeeds.
  if (!resolveAll(handle)) return false;
  gWaylandLibrary.logSetHandlerClient(ignoreLibraryMessage);
  return true;
}

RunTimeLibrary gLibrary;

}  // namespace

bool loadWaylandLibrary() {
  return loadRunTimeLibrary(&gLibrary, kLibraryName, resolveAllQuietly);
}

}  // namespace keypress
