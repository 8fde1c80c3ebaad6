#include "platform/gnome/sd_bus_library.h"

#include <dlfcn.h>

namespace keypress {

SdBusLibrary gSdBus;

namespace {

// The library's run-time name: installed with systemd itself, not only with
// its development files, and present on systems without systemd too
// (Debian installs it everywhere).
constexpr char kLibraryName[] = "libsystemd.so.0";

bool gTried = false;
bool gLoaded = false;

template <typename Function>
bool resolve(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

bool resolveAll(void* handle) {
  SdBusLibrary& l = gSdBus;
  return resolve(handle, "sd_bus_open_user", &l.openUser) &&
         resolve(handle, "sd_bus_is_ready", &l.isReady) &&
         resolve(handle, "sd_bus_process", &l.process) &&
         resolve(handle, "sd_bus_wait", &l.wait) &&
         resolve(handle, "sd_bus_set_method_call_timeout",
                 &l.setMethodCallTimeout) &&
         resolve(handle, "sd_bus_call_method", &l.callMethod) &&
         resolve(handle, "sd_bus_message_read", &l.messageRead) &&
         resolve(handle, "sd_bus_message_unref", &l.messageUnref) &&
         resolve(handle, "sd_bus_error_free", &l.errorFree) &&
         resolve(handle, "sd_bus_close", &l.close) &&
         resolve(handle, "sd_bus_unref", &l.unref);
}

}  // namespace

bool loadSdBusLibrary() {
  if (!gTried) {
    gTried = true;
    // Never closed: the process ends soon after.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    gLoaded = handle != nullptr && resolveAll(handle);
  }
  return gLoaded;
}

}  // namespace keypress
