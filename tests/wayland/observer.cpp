// The suite's observer: a Wayland client with one full-size window that
// takes the keyboard and pointer focus and writes, one line each on standard
// output, what reaches it:
//
//   ready                              focused, with a keyboard and a pointer
//   key <keysym> <down|up> <mods> <code>   mods: shift+ctrl+alt+super or "-"
//   modifiers <mods>                   each modifiers event
//   axis <vertical|horizontal> <value> <discrete>
//   keyboard enter <codes down> | keyboard leave | pointer enter | pointer leave
//   seat <keyboard|pointer|keyboard+pointer|->   each capabilities event
//   synced                             answer to "sync"
//   fake input offered at version <n>  KWin's fake input, as it is offered
//
// Keysyms are read with the keymap the compositor forwards (the sending
// keyboard's), modifiers with the state it sends along. Commands on standard
// input, one per line:
//
//   sync         a round trip: every event sent before it has been written
//   devices      a virtual keyboard and pointer of the observer's own, as a
//                desktop's own devices (each the compositor offers, where it
//                offers one alone); the pointer rests on the window.
//                Where the compositor offers KWin's fake input instead (to
//                an observer an installed desktop entry names), its device,
//                which brings a keyboard and a pointer and stays until the
//                observer goes. A compositor with neither (GNOME) has its
//                own, made by the suite: then nothing is made
//   hold-shift / release-shift   the observer's keyboard holds Shift
//   layout <layouts>   the observer's keyboard gets the keymap of these XKB
//                layouts ("de", "us(dvorak)", "de,us"), its first layout
//                active, and types Shift once, so that it is the seat's
//                keyboard, as a person's keyboard is once typed on (the
//                virtual devices only)
//   group <n>    the observer's keyboard states layout <n> as its current
//                one, as a person's does after switching layout
//   keep-keymap  from then on, every keymap the compositor sends is
//                ignored: a client that keeps the keymap it has
//   drop-devices / drop-keyboard / drop-pointer   the observer's own
//                (the virtual devices only)
//   take-late <ms>   from then on, a keyboard or pointer the seat gains is
//                asked for only <ms> after the seat tells of it, the
//                observer doing nothing meanwhile: a client busy elsewhere
//                or waiting for the processor (0: at once, as at the start)
//
// With `--idle` it shows nothing and only stays connected until the
// compositor hangs up: the one client a kiosk compositor (cage) runs for.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <string>
#include <utility>
#include <vector>

#include "kde-fake-input-client.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Observer {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  // KWin's fake input, bound only when asked for devices: binding it is
  // what adds its device to the seat.
  uint32_t fakeInputName = 0;
  wl_registry* registry = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  bool keyboardFocus = false;
  bool pointerFocus = false;
  bool readyWritten = false;
  // The observer's own devices.
  zwp_virtual_keyboard_v1* ownKeyboard = nullptr;
  zwlr_virtual_pointer_v1* ownPointer = nullptr;
  org_kde_kwin_fake_input* ownFakeInput = nullptr;
  // The axis events of the current pointer frame, in order (vertical 0,
  // horizontal 1, with its value), and each axis's discrete step: written
  // out as the frame ends, as a toolkit reads a frame, whichever of an
  // axis's two events came first.
  std::vector<std::pair<int, int>> pendingAxis;
  int32_t pendingDiscrete[2] = {0, 0};
  // How long a device the seat gains waits to be asked for (take-late).
  int takeLateMs = 0;
  // The XKB layouts of the observer's own keyboard, and whether keymaps
  // sent from now on are ignored (keep-keymap).
  std::string layouts = "us";
  bool keepKeymap = false;
};

Observer o;

uint32_t now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Lines are written out whenever the observer is about to wait, so that a
// burst of events is read as fast as a toolkit would read it: a client
// that falls far behind is disconnected by the compositor.
void say(const std::string& line) { printf("%s\n", line.c_str()); }

void checkReady() {
  if (!o.readyWritten && o.keyboardFocus && o.pointerFocus) {
    o.readyWritten = true;
    say("ready");
  }
}

std::string activeModifiers() {
  if (o.state == nullptr) return "-";
  static const char* const kNames[][2] = {{XKB_MOD_NAME_SHIFT, "shift"},
                                          {XKB_MOD_NAME_CTRL, "ctrl"},
                                          {XKB_MOD_NAME_ALT, "alt"},
                                          {XKB_MOD_NAME_LOGO, "super"}};
  std::string mods;
  for (const auto& name : kNames) {
    if (xkb_state_mod_name_is_active(o.state, name[0], XKB_STATE_MODS_EFFECTIVE) > 0) {
      mods += (mods.empty() ? "" : "+") + std::string(name[1]);
    }
  }
  return mods.empty() ? "-" : mods;
}

std::string keysymName(uint32_t key) {
  if (o.state == nullptr) return "no-keymap:" + std::to_string(key);
  const xkb_keysym_t keysym = xkb_state_key_get_one_sym(o.state, key + 8);
  char name[64];
  xkb_keysym_get_name(keysym, name, sizeof name);
  return name;
}

// ---- keyboard
void onKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || text == MAP_FAILED || o.keepKeymap) {
    if (text != MAP_FAILED) munmap(text, size);
    return;
  }
  xkb_keymap* keymap = xkb_keymap_new_from_string(
      o.xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
      XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (keymap == nullptr) {
    say("keymap unreadable");
    return;
  }
  xkb_state_unref(o.state);
  xkb_keymap_unref(o.keymap);
  o.keymap = keymap;
  o.state = xkb_state_new(keymap);
}
void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array* keys) {
  std::string line = "keyboard enter";
  for (uint32_t* key = static_cast<uint32_t*>(keys->data);
       reinterpret_cast<char*>(key) < static_cast<char*>(keys->data) + keys->size; ++key) {
    line += " " + std::to_string(*key);
  }
  say(line);
  o.keyboardFocus = true;
  checkReady();
}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {
  say("keyboard leave");
  o.keyboardFocus = false;
}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  say("key " + keysymName(key) + (state == WL_KEYBOARD_KEY_STATE_PRESSED ? " down " : " up ") +
      activeModifiers() + " " + std::to_string(key));
}
void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                 uint32_t locked, uint32_t group) {
  if (o.state == nullptr) return;
  xkb_state_update_mask(o.state, depressed, latched, locked, 0, 0, group);
  say("modifiers " + activeModifiers());
}
void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {onKeymap, onEnter, onLeave,
                                                onKey, onModifiers, onRepeatInfo};

// ---- pointer
void onPointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {
  say("pointer enter");
  o.pointerFocus = true;
  checkReady();
}
void onPointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {
  say("pointer leave");
  o.pointerFocus = false;
}
void onMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void onButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  say("button " + std::to_string(button) + (state ? " down" : " up"));
}
int axisIndex(uint32_t axis) { return axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? 0 : 1; }
void onAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  o.pendingAxis.emplace_back(axisIndex(axis), wl_fixed_to_int(value));
}
void onFrame(void*, wl_pointer*) {
  for (const auto& [index, value] : o.pendingAxis) {
    say(std::string("axis ") + (index == 0 ? "vertical" : "horizontal") + " " +
        std::to_string(value) + " " + std::to_string(o.pendingDiscrete[index]));
  }
  o.pendingAxis.clear();
  o.pendingDiscrete[0] = o.pendingDiscrete[1] = 0;
}
void onAxisSource(void*, wl_pointer*, uint32_t) {}
void onAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void onAxisDiscrete(void*, wl_pointer*, uint32_t axis, int32_t discrete) {
  o.pendingDiscrete[axisIndex(axis)] = discrete;
}
const wl_pointer_listener kPointerListener = {
    onPointerEnter, onPointerLeave, onMotion,     onButton,      onAxis,
    onFrame,        onAxisSource,   onAxisStop,   onAxisDiscrete};

// ---- seat: a keyboard and a pointer whenever the seat has them
void onCapabilities(void*, wl_seat* seat, uint32_t caps) {
  const bool hasKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  const bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
  say(std::string("seat ") +
      (hasKeyboard ? (hasPointer ? "keyboard+pointer" : "keyboard") : (hasPointer ? "pointer" : "-")));
  const bool gains = (hasKeyboard && o.keyboard == nullptr) || (hasPointer && o.pointer == nullptr);
  if (gains && o.takeLateMs > 0) {
    const timespec late = {o.takeLateMs / 1000, (o.takeLateMs % 1000) * 1000000L};
    nanosleep(&late, nullptr);
  }
  if (hasKeyboard && o.keyboard == nullptr) {
    o.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(o.keyboard, &kKeyboardListener, nullptr);
  } else if (!hasKeyboard && o.keyboard != nullptr) {
    wl_keyboard_release(o.keyboard);
    o.keyboard = nullptr;
    o.keyboardFocus = false;
    say("keyboard gone");
  }
  if (hasPointer && o.pointer == nullptr) {
    o.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(o.pointer, &kPointerListener, nullptr);
  } else if (!hasPointer && o.pointer != nullptr) {
    wl_pointer_release(o.pointer);
    o.pointer = nullptr;
    o.pointerFocus = false;
    say("pointer gone");
  }
}
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {onCapabilities, onSeatName};

// ---- window
wl_buffer* whiteBuffer(int width, int height) {
  const int stride = width * 4;
  const int size = stride * height;
  const int fd = memfd_create("observer-buffer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels != MAP_FAILED) {
    memset(pixels, 0xff, size);
    munmap(pixels, size);
  }
  wl_shm_pool* pool = wl_shm_create_pool(o.shm, fd, size);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}
int gConfiguredWidth = 0, gConfiguredHeight = 0;
void onToplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  gConfiguredWidth = width;
  gConfiguredHeight = height;
}
void onToplevelClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevelListener = {onToplevelConfigure, onToplevelClose};
void onSurfaceConfigure(void*, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  if (o.buffer != nullptr) wl_buffer_destroy(o.buffer);
  o.buffer = whiteBuffer(gConfiguredWidth > 0 ? gConfiguredWidth : kWidth,
                         gConfiguredHeight > 0 ? gConfiguredHeight : kHeight);
  wl_surface_attach(o.surface, o.buffer, 0, 0);
  wl_surface_commit(o.surface);
}
const xdg_surface_listener kXdgSurfaceListener = {onSurfaceConfigure};
void onPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {onPing};

void onGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  const std::string which = interface;
  if (which == wl_compositor_interface.name) {
    o.compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (which == wl_shm_interface.name) {
    o.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (which == xdg_wm_base_interface.name) {
    o.wmBase = static_cast<xdg_wm_base*>(
        wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(o.wmBase, &kWmBaseListener, nullptr);
  } else if (which == wl_seat_interface.name && o.seat == nullptr) {
    o.seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 7 ? version : 7));
    wl_seat_add_listener(o.seat, &kSeatListener, nullptr);
  } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
    o.keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
    o.pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (which == org_kde_kwin_fake_input_interface.name) {
    o.fakeInputName = name;
    // What KWin does with a gone client's keys goes with this version.
    say("fake input offered at version " + std::to_string(version));
  }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// ---- the observer's own devices
// The keymap of o.layouts ("de,us(dvorak)": layouts de and us, variants
// none and dvorak) from the system's XKB data: the observer's keyboard is
// the desktop's own, by default with the usual layout.
void uploadSystemKeymap(zwp_virtual_keyboard_v1* keyboard) {
  std::string layouts, variants;
  size_t from = 0;
  for (;;) {
    const size_t comma = o.layouts.find(',', from);
    const std::string one = o.layouts.substr(from, comma - from);
    const size_t open = one.find('(');
    if (from > 0) {
      layouts += ",";
      variants += ",";
    }
    layouts += one.substr(0, open);
    if (open != std::string::npos) variants += one.substr(open + 1, one.size() - open - 2);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  xkb_rule_names names = {"evdev", "pc105", layouts.c_str(), variants.c_str(), ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(o.xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = strlen(text) + 1;
  const int fd = memfd_create("observer-keymap", MFD_CLOEXEC);
  if (write(fd, text, size) != static_cast<ssize_t>(size)) say("keymap not written");
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
  close(fd);
  free(text);
  xkb_keymap_unref(keymap);
}
// KWin's fake input device: a keyboard and a pointer on the seat for as
// long as the observer is connected. KWin's cursor starts in the middle of
// the output, over the window.
void createFakeInputDevice() {
  if (o.ownFakeInput != nullptr || o.fakeInputName == 0) return;
  o.ownFakeInput = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(o.registry, o.fakeInputName, &org_kde_kwin_fake_input_interface, 4));
  org_kde_kwin_fake_input_authenticate(o.ownFakeInput, "keypress-wayland-observer",
                                       "the test suite's window");
}
void createDevices() {
  if (o.keyboardManager == nullptr && o.pointerManager == nullptr) {
    createFakeInputDevice();
    return;
  }
  if (o.ownKeyboard == nullptr && o.keyboardManager != nullptr) {
    o.ownKeyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(o.keyboardManager, o.seat);
    uploadSystemKeymap(o.ownKeyboard);
  }
  if (o.ownPointer == nullptr && o.pointerManager != nullptr) {
    o.ownPointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(o.pointerManager, o.seat);
  }
  if (o.ownPointer == nullptr) return;
  // Onto the middle of the output, where the window is.
  zwlr_virtual_pointer_v1_motion_absolute(o.ownPointer, now(), 1, 1, 2, 2);
  zwlr_virtual_pointer_v1_frame(o.ownPointer);
}
void dropKeyboard() {
  if (o.ownKeyboard != nullptr) zwp_virtual_keyboard_v1_destroy(o.ownKeyboard);
  o.ownKeyboard = nullptr;
}
void dropPointer() {
  if (o.ownPointer != nullptr) zwlr_virtual_pointer_v1_destroy(o.ownPointer);
  o.ownPointer = nullptr;
}
// Shift held the way a person holds it: the key down and the modifier
// state the keyboard reports with it.
void holdShift(bool down) {
  if (o.ownKeyboard == nullptr) return;
  zwp_virtual_keyboard_v1_key(o.ownKeyboard, now(), 42 /* KEY_LEFTSHIFT */,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  zwp_virtual_keyboard_v1_modifiers(o.ownKeyboard, down ? 1 : 0, 0, 0, 0);
}

// The observer's keyboard states its modifiers (none) in layout `group`: a
// keyboard that states anything becomes the seat's keyboard.
void stateGroup(uint32_t group) {
  if (o.ownKeyboard == nullptr) return;
  zwp_virtual_keyboard_v1_modifiers(o.ownKeyboard, 0, 0, 0, group);
}

void command(const std::string& line) {
  if (line == "sync") {
    wl_display_roundtrip(o.display);
    say("synced");
  } else if (line == "devices") {
    createDevices();
    wl_display_roundtrip(o.display);
    say("devices");
  } else if (line == "drop-devices" || line == "drop-keyboard" || line == "drop-pointer") {
    if (line != "drop-pointer") dropKeyboard();
    if (line != "drop-keyboard") dropPointer();
    wl_display_roundtrip(o.display);
    say("dropped");
  } else if (line.rfind("take-late ", 0) == 0) {
    o.takeLateMs = atoi(line.c_str() + strlen("take-late "));
    say("taking late");
  } else if (line == "hold-shift" || line == "release-shift") {
    holdShift(line == "hold-shift");
    wl_display_roundtrip(o.display);
    say(line == "hold-shift" ? "holding" : "released");
  } else if (line.rfind("layout ", 0) == 0) {
    o.layouts = line.substr(strlen("layout "));
    if (o.ownKeyboard != nullptr) {
      uploadSystemKeymap(o.ownKeyboard);
      // A key typed makes the keyboard the seat's, whatever its state was.
      zwp_virtual_keyboard_v1_key(o.ownKeyboard, now(), 42 /* KEY_LEFTSHIFT */,
                                  WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(o.ownKeyboard, now(), 42, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    stateGroup(0);
    wl_display_roundtrip(o.display);
    say("layout");
  } else if (line.rfind("group ", 0) == 0) {
    stateGroup(static_cast<uint32_t>(atoi(line.c_str() + strlen("group "))));
    wl_display_roundtrip(o.display);
    say("group");
  } else if (line == "keep-keymap") {
    o.keepKeymap = true;
    say("keeping keymap");
  } else {
    say("unknown command " + line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  o.display = wl_display_connect(nullptr);
  if (o.display == nullptr) {
    fprintf(stderr, "observer: cannot connect\n");
    return 1;
  }
  if (argc > 1 && strcmp(argv[1], "--idle") == 0) {
    while (wl_display_dispatch(o.display) >= 0) {
    }
    return 0;
  }
  o.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  o.registry = wl_display_get_registry(o.display);
  wl_registry_add_listener(o.registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(o.display);
  if (o.compositor == nullptr || o.shm == nullptr || o.wmBase == nullptr || o.seat == nullptr) {
    fprintf(stderr, "observer: the compositor lacks a global it needs\n");
    return 1;
  }
  o.surface = wl_compositor_create_surface(o.compositor);
  o.xdgSurface = xdg_wm_base_get_xdg_surface(o.wmBase, o.surface);
  xdg_surface_add_listener(o.xdgSurface, &kXdgSurfaceListener, nullptr);
  o.toplevel = xdg_surface_get_toplevel(o.xdgSurface);
  xdg_toplevel_add_listener(o.toplevel, &kToplevelListener, nullptr);
  xdg_toplevel_set_title(o.toplevel, "keypress observer");
  wl_surface_commit(o.surface);
  wl_display_roundtrip(o.display);

  std::string input;
  for (;;) {
    while (wl_display_prepare_read(o.display) != 0) wl_display_dispatch_pending(o.display);
    wl_display_flush(o.display);
    fflush(stdout);
    pollfd fds[2] = {{wl_display_get_fd(o.display), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(o.display);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(o.display) < 0) break;
    } else {
      wl_display_cancel_read(o.display);
    }
    if (wl_display_dispatch_pending(o.display) < 0) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char chunk[256];
      const ssize_t got = read(0, chunk, sizeof chunk);
      if (got <= 0) break;  // the suite is done with us
      input.append(chunk, static_cast<size_t>(got));
      size_t end;
      while ((end = input.find('\n')) != std::string::npos) {
        command(input.substr(0, end));
        input.erase(0, end + 1);
      }
    }
  }
  say("compositor gone");
  fflush(stdout);
  return 0;
}
