#include "platform/wayland/seat_keymap.h"

#include <stdarg.h>
#include <sys/mman.h>

#include "platform/wayland/xkb_library.h"

namespace keypress {
namespace {

// XKB key codes are evdev codes plus 8.
constexpr uint32_t kXkbKeycodeOffset = 8;
// The keys the tool posts are all below this; the guardian's notes carry a
// code in one byte.
constexpr uint32_t kMaxEvdevCode = 255;
// XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES: the
// keymap comes whole, nothing is looked up on this machine.
constexpr int kContextFlags = 1 | 2;
constexpr int kTextFormatV1 = 1;  // XKB_KEYMAP_FORMAT_TEXT_V1

// The library warns on standard error about keysyms it does not know
// (compositors' keymaps name some): the tool writes at most one line, its
// own.
void ignoreLibraryMessage(XkbContext*, int, const char*, va_list) {}

}  // namespace

XkbKeymap* readSeatKeymap(int file, uint32_t size) {
  if (size == 0 || !loadXkbLibrary()) return nullptr;
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0);
  if (text == MAP_FAILED) return nullptr;
  XkbKeymap* keymap = nullptr;
  XkbContext* context = gXkbLibrary.contextNew(kContextFlags);
  if (context != nullptr) {
    gXkbLibrary.contextSetLogFn(context, ignoreLibraryMessage);
    // The size counts the text's closing NUL.
    keymap = gXkbLibrary.keymapNewFromBuffer(
        context, static_cast<const char*>(text), size - 1, kTextFormatV1, 0);
    // The keymap holds its own reference to the context.
    gXkbLibrary.contextUnref(context);
  }
  munmap(text, size);
  return keymap;
}

void releaseSeatKeymap(XkbKeymap* keymap) {
  if (keymap != nullptr) gXkbLibrary.keymapUnref(keymap);
}

uint16_t evdevCodeTyping(XkbKeymap* keymap, uint32_t keysym) {
  const uint32_t last = gXkbLibrary.keymapMaxKeycode(keymap);
  for (uint32_t code = gXkbLibrary.keymapMinKeycode(keymap); code <= last;
       ++code) {
    const uint32_t* keysyms = nullptr;
    const int count =
        gXkbLibrary.keymapKeyGetSymsByLevel(keymap, code, 0, 0, &keysyms);
    for (int i = 0; i < count; ++i) {
      if (keysyms[i] == keysym && code > kXkbKeycodeOffset &&
          code - kXkbKeycodeOffset <= kMaxEvdevCode) {
        return static_cast<uint16_t>(code - kXkbKeycodeOffset);
      }
    }
  }
  return 0;
}

}  // namespace keypress
