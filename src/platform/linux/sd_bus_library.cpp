/*
 * Fills one process-wide table of function pointers from the D-Bus library on first use, and
 * answers later calls from the remembered outcome. The pointers start null, so a caller must have
 * seen loadSdBusLibrary return true before it calls through gSdBus.
 */
#include "platform/linux/sd_bus_library.h"

#include "platform/linux/run_time_library.h"

namespace keypress {

SdBusLibrary gSdBus;

namespace {

// The library's run-time name: installed with systemd itself, not only with
// its development files, and present on systems without systemd too
// (Debian installs it everywhere).
constexpr char kLibraryName[] = "libsystemd.so.0";

// The chain stops at the first name not found: the pointers before it are set and the later ones
// stay null, so after false the table may be partly filled.
bool resolveAll(void* handle) {
  SdBusLibrary& l = gSdBus;
  return resolveFunction(handle, "sd_bus_open_user", &l.openUser) &&
         resolveFunction(handle, "sd_bus_is_ready", &l.isReady) &&
         resolveFunction(handle, "sd_bus_process", &l.process) &&
         resolveFunction(handle, "sd_bus_wait", &l.wait) &&
         resolveFunction(handle, "sd_bus_set_method_call_timeout",
                         &l.setMethodCallTimeout) &&
         resolveFunction(handle, "sd_bus_call_method", &l.callMethod) &&
         resolveFunction(handle, "sd_bus_message_read", &l.messageRead) &&
         resolveFunction(handle, "sd_bus_message_new_method_call",
                         &l.messageNewMethodCall) &&
         resolveFunction(handle, "sd_bus_message_append", &l.messageAppend) &&
         resolveFunction(handle, "sd_bus_call_async", &l.callAsync) &&
         resolveFunction(handle, "sd_bus_message_get_error",
                         &l.messageGetError) &&
         resolveFunction(handle, "sd_bus_message_unref", &l.messageUnref) &&
         resolveFunction(handle, "sd_bus_error_free", &l.errorFree) &&
         resolveFunction(handle, "sd_bus_close", &l.close) &&
         resolveFunction(handle, "sd_bus_unref", &l.unref);
}

// Static, so both flags start false; a failed load is remembered as well and not tried again.
RunTimeLibrary gLibrary;

}  // namespace

bool loadSdBusLibrary() { return loadRunTimeLibrary(&gLibrary, kLibraryName, resolveAll); }

}  // namespace keypress
