#include "platform/wayland/wayland_library.h"

#include <dlfcn.h>
#include <stdarg.h>

namespace keypress {

WaylandLibrary gWaylandLibrary;

namespace {

// The library's run-time name: the one every distribution installs with the
// library itself, not only with its development files.
constexpr char kLibraryName[] = "libwayland-client.so.0";

bool gTried = false;
bool gLoaded = false;

void ignoreLibraryMessage(const char*, va_list) {}

template <typename Function>
bool resolve(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

bool resolveAll(void* handle) {
  WaylandLibrary& l = gWaylandLibrary;
  return resolve(handle, "wl_display_connect", &l.displayConnect) &&
         resolve(handle, "wl_display_disconnect", &l.displayDisconnect) &&
         resolve(handle, "wl_display_get_fd", &l.displayGetFd) &&
         resolve(handle, "wl_display_get_error", &l.displayGetError) &&
         resolve(handle, "wl_display_flush", &l.displayFlush) &&
         resolve(handle, "wl_display_prepare_read", &l.displayPrepareRead) &&
         resolve(handle, "wl_display_cancel_read", &l.displayCancelRead) &&
         resolve(handle, "wl_display_read_events", &l.displayReadEvents) &&
         resolve(handle, "wl_display_dispatch_pending",
                 &l.displayDispatchPending) &&
         // wl_proxy_marshal_flags is libwayland 1.20 (2021) and later.
         resolve(handle, "wl_proxy_marshal_flags", &l.proxyMarshalFlags) &&
         resolve(handle, "wl_proxy_add_listener", &l.proxyAddListener) &&
         resolve(handle, "wl_proxy_destroy", &l.proxyDestroy) &&
         resolve(handle, "wl_proxy_get_version", &l.proxyGetVersion) &&
         resolve(handle, "wl_proxy_set_user_data", &l.proxySetUserData) &&
         resolve(handle, "wl_proxy_get_user_data", &l.proxyGetUserData) &&
         resolve(handle, "wl_log_set_handler_client", &l.logSetHandlerClient);
}

}  // namespace

bool loadWaylandLibrary() {
  if (!gTried) {
    gTried = true;
    // Never closed: the process ends soon after, and libraries that
    // registered anything on load must not be unloaded under it.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    gLoaded = handle != nullptr && resolveAll(handle);
    if (gLoaded) gWaylandLibrary.logSetHandlerClient(ignoreLibraryMessage);
  }
  return gLoaded;
}

}  // namespace keypress
