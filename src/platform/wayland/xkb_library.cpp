/*
 * Opens libxkbcommon at run time and fills a shared table with its functions, at most once per
 * process. The table may be used only after loadXkbLibrary has returned true, as a failed load can
 * leave it partly filled.
 */
#include "platform/wayland/xkb_library.h"

#include <dlfcn.h>

namespace keypress {

XkbLibrary gXkbLibrary;

namespace {

// The run-time name every distribution installs with the library itself.
constexpr char kLibraryName[] = "libxkbcommon.so.0";

bool gTried = false;
bool gLoaded = false;

template <typename Function>
bool resolve(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

bool resolveAll(void* handle) {
  XkbLibrary& l = gXkbLibrary;
  // Stops at the first name not found, so one missing function makes the whole library count as
  // unavailable.
  return resolve(handle, "xkb_context_new", &l.contextNew) &&
         resolve(handle, "xkb_context_unref", &l.contextUnref) &&
         resolve(handle, "xkb_context_set_log_fn", &l.contextSetLogFn) &&
         resolve(handle, "xkb_keymap_new_from_buffer", &l.keymapNewFromBuffer) &&
         resolve(handle, "xkb_keymap_unref", &l.keymapUnref) &&
         resolve(handle, "xkb_keymap_min_keycode", &l.keymapMinKeycode) &&
         resolve(handle, "xkb_keymap_max_keycode", &l.keymapMaxKeycode) &&
         resolve(handle, "xkb_keymap_key_get_syms_by_level",
                 &l.keymapKeyGetSymsByLevel);
}

}  // namespace

bool loadXkbLibrary() {
  if (!gTried) {
    // Set before the attempt, so a failure is remembered too and later calls do not search again.
    gTried = true;
    // Never closed, as the Wayland client library.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    gLoaded = handle != nullptr && resolveAll(handle);
  }
  return gLoaded;
}

}  // namespace keypress
