// The XKB library (libxkbcommon), loaded only by a run that must read the
// user's keymap: KWin's fake input types the compositor's own key codes,
// and a wlroots virtual keyboard is given the seat's own keymap, so the tool
// looks up which key types each keysym in the keymap the seat hands its
// keyboards. Linked in, it would load into every run; it is
// opened with dlopen on first use, like the Wayland client library.
//
// Only the few functions the lookup needs are declared, here, by their
// documented C signatures; the library's objects stay opaque.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace keypress {

struct XkbContext;
struct XkbKeymap;

struct XkbLibrary {
  XkbContext* (*contextNew)(int flags);
  void (*contextUnref)(XkbContext* context);
  void (*contextSetLogFn)(XkbContext* context,
                          void (*logFn)(XkbContext*, int, const char*,
                                        va_list));
  XkbKeymap* (*keymapNewFromBuffer)(XkbContext* context, const char* buffer,
                                    size_t length, int format, int flags);
  void (*keymapUnref)(XkbKeymap* keymap);
  uint32_t (*keymapNumLayouts)(XkbKeymap* keymap);
  uint32_t (*keymapMinKeycode)(XkbKeymap* keymap);
  uint32_t (*keymapMaxKeycode)(XkbKeymap* keymap);
  int (*keymapKeyGetSymsByLevel)(XkbKeymap* keymap, uint32_t keycode,
                                 uint32_t layout, uint32_t level,
                                 const uint32_t** keysyms);
};

// The library's functions, filled in by loadXkbLibrary.
extern XkbLibrary gXkbLibrary;

// Loads the library and fills gXkbLibrary; false when it is not installed
// (or lacks one of the functions). Only the first call loads.
bool loadXkbLibrary();

}  // namespace keypress
