// The Wayland floor: what any tool that types one key through a
// compositor's virtual keyboard must do, and nothing more. It connects,
// finds the seat and the virtual keyboard manager (one round trip), binds
// them, creates a virtual keyboard, uploads a keymap (the tool's own, so
// that the compositor compiles the same text; with `seat-keymap`, the one
// the seat hands a keyboard of its own, passed on as the tool does on a
// seat with a keyboard), presses Return, waits 15 ms,
// releases it and makes one round trip, so that the compositor has done
// everything before the process ends. bench/wayland.sh times it beside the
// tool's own runs.
//
//   keypress-wayland-floor            the press is only flushed before the
//                                     pause
//   keypress-wayland-floor confirmed  a round trip after the press, so that
//                                     the pause starts once the compositor
//                                     has it, as the tool's pauses do
//   ... seat-keymap                   (after either) the seat's keymap: one
//                                     more round trip, for the keymap
//
// The compositor compiles the keymap before it reads the press: without the
// round trip that work runs during the pause, and the press and the release
// reach it less than 15 ms apart.
//
// Exit status 0 when the key went out, 1 when the compositor cannot be
// reached or lacks what it takes.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "platform/wayland/virtual_keyboard_keymap.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace {

constexpr uint32_t kKeyEnter = 28;  // evdev's KEY_ENTER

struct Globals {
  uint32_t seat = 0;
  uint32_t keyboardManager = 0;
};

void noteGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == 0) {
    globals->seat = name;
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->keyboardManager = name;
  }
}
void ignoreGlobalRemove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {noteGlobal, ignoreGlobalRemove};

// The keymap the seat hands a keyboard: its descriptor and size, -1 until
// it came.
struct SeatKeymap {
  int file = -1;
  uint32_t size = 0;
};
void takeKeymap(void* data, wl_keyboard*, uint32_t, int32_t file, uint32_t size) {
  auto* keymap = static_cast<SeatKeymap*>(data);
  if (keymap->file >= 0) close(keymap->file);
  keymap->file = file;
  keymap->size = size;
}
void ignoreEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignoreModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignoreRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
constexpr wl_keyboard_listener kKeyboardListener = {takeKeymap, ignoreEnter, ignoreLeave,
                                                    ignoreKey, ignoreModifiers, ignoreRepeat};

bool uploadKeymap(zwp_virtual_keyboard_v1* keyboard) {
  size_t size = 0;
  const char* text = keypress::virtualKeyboardKeymapText(&size);
  const int file = memfd_create("wayland-floor-keymap", MFD_CLOEXEC);
  if (text == nullptr || file < 0) return false;
  const bool written = write(file, text, size) == static_cast<ssize_t>(size);
  if (written) {
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file,
                                   static_cast<uint32_t>(size));
  }
  close(file);
  return written;
}

uint32_t nowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
  bool confirmed = false, seatKeymap = false;
  for (int i = 1; i < argc; ++i) {
    confirmed = confirmed || strcmp(argv[i], "confirmed") == 0;
    seatKeymap = seatKeymap || strcmp(argv[i], "seat-keymap") == 0;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    fputs("wayland-floor: no compositor\n", stderr);
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(display) < 0 || globals.seat == 0 ||
      globals.keyboardManager == 0) {
    fputs("wayland-floor: no seat or no virtual keyboard manager\n", stderr);
    return 1;
  }
  auto* seat = static_cast<wl_seat*>(
      wl_registry_bind(registry, globals.seat, &wl_seat_interface, 1));
  auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(wl_registry_bind(
      registry, globals.keyboardManager, &zwp_virtual_keyboard_manager_v1_interface, 1));
  SeatKeymap handed;
  if (seatKeymap) {
    wl_keyboard* own = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(own, &kKeyboardListener, &handed);
    wl_display_roundtrip(display);
  }
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  if (handed.file >= 0) {
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, handed.file,
                                   handed.size);
    close(handed.file);
  } else if (!uploadKeymap(keyboard)) {
    fputs("wayland-floor: keymap not written\n", stderr);
    return 1;
  }
  zwp_virtual_keyboard_v1_key(keyboard, nowMs(), kKeyEnter, WL_KEYBOARD_KEY_STATE_PRESSED);
  if (confirmed) {
    wl_display_roundtrip(display);
  } else {
    wl_display_flush(display);
  }
  const timespec pause = {0, 15000000};
  nanosleep(&pause, nullptr);
  zwp_virtual_keyboard_v1_key(keyboard, nowMs(), kKeyEnter, WL_KEYBOARD_KEY_STATE_RELEASED);
  const bool done = wl_display_roundtrip(display) >= 0;
  wl_display_disconnect(display);
  return done ? 0 : 1;
}
