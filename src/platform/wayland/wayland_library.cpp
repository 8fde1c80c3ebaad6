#include "platform/wayland/wayland_library.h"

#include <dlfcn.h>
#include <stdarg.h>

namespace keypress {
namespace {

// The library's run-time name: the one every distribution installs with the
// library itself, not only with its development files.
constexpr char kLibraryName[] = "libwayland-client.so.0";

WaylandLibrary gLibrary;
bool gTried = false;
bool gLoaded = false;

void ignoreLibraryMessage(const char*, va_list) {}

template <typename Function>
bool resolve(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

bool resolveAll(void* handle) {
  return resolve(handle, "wl_display_connect", &gLibrary.displayConnect) &&
         resolve(handle, "wl_display_disconnect", &gLibrary.displayDisconnect) &&
         resolve(handle, "wl_display_get_fd", &gLibrary.displayGetFd) &&
         resolve(handle, "wl_display_get_error", &gLibrary.displayGetError) &&
         resolve(handle, "wl_display_flush", &gLibrary.displayFlush) &&
         resolve(handle, "wl_display_prepare_read",
                 &gLibrary.displayPrepareRead) &&
         resolve(handle, "wl_display_cancel_read",
                 &gLibrary.displayCancelRead) &&
         resolve(handle, "wl_display_read_events",
                 &gLibrary.displayReadEvents) &&
         resolve(handle, "wl_display_dispatch_pending",
                 &gLibrary.displayDispatchPending) &&
         // wl_proxy_marshal_flags is libwayland 1.20 (2021) and later.
         resolve(handle, "wl_proxy_marshal_flags",
                 &gLibrary.proxyMarshalFlags) &&
         resolve(handle, "wl_proxy_add_listener", &gLibrary.proxyAddListener) &&
         resolve(handle, "wl_proxy_destroy", &gLibrary.proxyDestroy) &&
         resolve(handle, "wl_log_set_handler_client",
                 &gLibrary.logSetHandlerClient);
}

}  // namespace

const WaylandLibrary* loadWaylandLibrary() {
  if (!gTried) {
    gTried = true;
    // Never closed: the process ends soon after, and libraries that
    // registered anything on load must not be unloaded under it.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    gLoaded = handle != nullptr && resolveAll(handle);
    if (gLoaded) gLibrary.logSetHandlerClient(ignoreLibraryMessage);
  }
  return gLoaded ? &gLibrary : nullptr;
}

}  // namespace keypress
