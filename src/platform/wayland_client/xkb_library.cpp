/*
 * Looks up libxkbcommon's functions by name at run time and stores their addresses in one
 * process-wide table, which the keymap code calls through once loading has succeeded.
 */
#include "platform/wayland_client/xkb_library.h"

#include "platform/linux/run_time_library.h"

namespace keypress {

// Zero-initialized as a global, so its pointers are null and must not be called until
// loadXkbLibrary has returned true.
XkbLibrary gXkbLibrary;

namespace {

// The run-time name every distribution installs with the library itself.
constexpr char kLibraryName[] = "libxkbcommon.so.0";

// The && chain stops at the first function that does not resolve, so after false the table may be
// only partly filled.
bool resolveAll(void* handle) {
  XkbLibrary& l = gXkbLibrary;
  return resolveFunction(handle, "xkb_context_new", &l.contextNew) &&
         resolveFunction(handle, "xkb_context_unref", &l.contextUnref) &&
         resolveFunction(handle, "xkb_context_set_log_fn", &l.contextSetLogFn) &&
         resolveFunction(handle, "xkb_keymap_new_from_buffer", &l.keymapNewFromBuffer) &&
         resolveFunction(handle, "xkb_keymap_unref", &l.keymapUnref) &&
         resolveFunction(handle, "xkb_keymap_num_layouts", &l.keymapNumLayouts) &&
         resolveFunction(handle, "xkb_keymap_min_keycode", &l.keymapMinKeycode) &&
         resolveFunction(handle, "xkb_keymap_max_keycode", &l.keymapMaxKeycode) &&
         resolveFunction(handle, "xkb_keymap_key_get_syms_by_level",
                         &l.keymapKeyGetSymsByLevel);
}

RunTimeLibrary gLibrary;

}  // namespace

bool loadXkbLibrary() { return loadRunTimeLibrary(&gLibrary, kLibraryName, resolveAll); }

}  // namespace keypress
