// A compositor of the suite's own, for the cases no real compositor can be
// made to show: one that hands a keymap no run can read, or answers every
// request late. It shows nothing; it offers a seat with a keyboard and a
// pointer and either KWin's globals (its fake input and Plasma shell, so
// that the tool takes it for KWin) or the wlroots virtual device managers
// (both, or only one of them), and writes what clients ask on standard output, one line each:
//
//   listening                      its socket is there
//   connected <client> / gone <client>
//   fake key <code> <down|up>      KWin's fake input, one keyboard for all
//   virtual keymap <keyboard> layouts <n>   the layouts of the one it uploads
//   virtual key <keyboard> <code> <down|up>
//   virtual modifiers <keyboard> <depressed> <group>
//   axis <axis> <value>            either kind of device
//
// Usage: keypress-test-compositor SOCKET GLOBALS KEYMAP DELAY_MS
//   SOCKET   the socket's name in XDG_RUNTIME_DIR
//   GLOBALS  kde | wlroots | wlroots-keyboard (the virtual keyboard manager
//            alone) | wlroots-pointer (the virtual pointer manager alone)
//   KEYMAP   what a keyboard is handed as its keymap: good (a
//            real one, in a memfd), pipe, fifo, zero (/dev/zero, 4 GiB
//            announced), huge (a sparse memfd of 1 GiB), short (a real one,
//            announced longer than it is), garbage (text that is no keymap),
//            de-us (a real one of the layouts de and us), de-us-told-us
//            (the same, then the modifiers with us active, sent to every
//            keyboard, not only to a focused one's client as compositors
//            do)
//   DELAY_MS how long it sleeps before it handles a client's sync request
//            (wl_display.sync): every round trip is answered that late, and
//            everything sent after it waits as long
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

#include "kde-fake-input-server.h"
#include "virtual-keyboard-unstable-v1-server.h"
#include "wlr-virtual-pointer-unstable-v1-server.h"

namespace {

std::string gKeymap;
std::string gRuntimeDirectory;
int gKeyboards = 0;

void say(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

int clientNumber(wl_client* client) {
  int pid = 0;
  wl_client_get_credentials(client, &pid, nullptr, nullptr);
  return pid;
}

// ---------------------------------------------------------------------------
// The keymap a keyboard is handed: a descriptor and the size announced.

// The system's keymap of `layouts` ("" for its default).
std::string realKeymap(const char* layouts = "") {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names = {nullptr, nullptr, layouts, nullptr, nullptr};
  xkb_keymap* keymap =
      context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  std::string text;
  if (keymap != nullptr) {
    char* string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    text = string;
    free(string);
    xkb_keymap_unref(keymap);
  }
  if (context != nullptr) xkb_context_unref(context);
  return text;
}

int memfdHolding(const std::string& text, off_t length) {
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, length) != 0) return -1;
  if (!text.empty() && pwrite(fd, text.c_str(), text.size() + 1, 0) < 0) return -1;
  return fd;
}

// A descriptor to hand as the keymap, and its announced size; -1 when it
// cannot be made.
int keymapToHand(uint32_t* size) {
  if (gKeymap == "de-us" || gKeymap == "de-us-told-us") {
    const std::string text = realKeymap("de,us");
    *size = static_cast<uint32_t>(text.size() + 1);
    return memfdHolding(text, static_cast<off_t>(text.size() + 1));
  }
  if (gKeymap == "good" || gKeymap == "short") {
    const std::string text = realKeymap();
    *size = static_cast<uint32_t>(text.size() + 1) + (gKeymap == "short" ? 4096 : 0);
    return memfdHolding(text, static_cast<off_t>(text.size() + 1));
  }
  if (gKeymap == "garbage") {
    const std::string text = "this is no keymap";
    *size = static_cast<uint32_t>(text.size() + 1);
    return memfdHolding(text, static_cast<off_t>(text.size() + 1));
  }
  if (gKeymap == "huge") {
    *size = 1u << 30;
    return memfdHolding("", off_t{1} << 30);
  }
  if (gKeymap == "zero") {
    *size = 0xFFFFFFFFu;
    return open("/dev/zero", O_RDONLY | O_CLOEXEC);
  }
  *size = 65536;
  if (gKeymap == "pipe") {
    // The write end stays open here, and nothing is ever written.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    return ends[0];
  }
  if (gKeymap == "fifo") {
    const std::string path = gRuntimeDirectory + "/keymap-fifo";
    mkfifo(path.c_str(), 0600);
    // Opened for both ends: it never blocks, and a reader waits for good.
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// The seat: a keyboard and a pointer.

void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

const struct wl_keyboard_interface kKeyboard = {destroyResource};
const struct wl_pointer_interface kPointer = {
    [](wl_client*, wl_resource*, uint32_t, wl_resource*, int32_t, int32_t) {}, destroyResource};
const struct wl_touch_interface kTouch = {destroyResource};

void getKeyboard(wl_client* client, wl_resource* seat, uint32_t id) {
  wl_resource* keyboard =
      wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
  wl_resource_set_implementation(keyboard, &kKeyboard, nullptr, nullptr);
  uint32_t size = 0;
  const int fd = keymapToHand(&size);
  if (fd >= 0) {
    wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close(fd);
  }
  if (gKeymap == "de-us-told-us") wl_keyboard_send_modifiers(keyboard, 1, 0, 0, 0, 1);
}
void getPointer(wl_client* client, wl_resource* seat, uint32_t id) {
  wl_resource* pointer =
      wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
  wl_resource_set_implementation(pointer, &kPointer, nullptr, nullptr);
}
void getTouch(wl_client* client, wl_resource* seat, uint32_t id) {
  wl_resource* touch =
      wl_resource_create(client, &wl_touch_interface, wl_resource_get_version(seat), id);
  wl_resource_set_implementation(touch, &kTouch, nullptr, nullptr);
}
const struct wl_seat_interface kSeat = {getPointer, getKeyboard, getTouch, destroyResource};

void bindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(seat, &kSeat, nullptr, nullptr);
  wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER);
}

// ---------------------------------------------------------------------------
// KWin's fake input, and its Plasma shell (offered, never used).

void logAxis(uint32_t axis, wl_fixed_t value) {
  say("axis " + std::to_string(axis) + " " + std::to_string(wl_fixed_to_int(value)));
}

const struct org_kde_kwin_fake_input_interface kFakeInput = {
    [](wl_client*, wl_resource*, const char*, const char*) {},  // authenticate
    [](wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t) {},    // pointer_motion
    [](wl_client*, wl_resource*, uint32_t, uint32_t) {},        // button
    [](wl_client*, wl_resource*, uint32_t axis, wl_fixed_t value) { logAxis(axis, value); },
    [](wl_client*, wl_resource*, uint32_t, wl_fixed_t, wl_fixed_t) {},  // touch_down
    [](wl_client*, wl_resource*, uint32_t, wl_fixed_t, wl_fixed_t) {},  // touch_motion
    [](wl_client*, wl_resource*, uint32_t) {},                          // touch_up
    [](wl_client*, wl_resource*) {},                                    // touch_cancel
    [](wl_client*, wl_resource*) {},                                    // touch_frame
    [](wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t) {},  // pointer_motion_absolute
    [](wl_client*, wl_resource*, uint32_t code, uint32_t state) {
      say("fake key " + std::to_string(code) + (state != 0 ? " down" : " up"));
    },
};

void bindFakeInput(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &org_kde_kwin_fake_input_interface,
                                             static_cast<int>(version), id);
  wl_resource_set_implementation(resource, &kFakeInput, nullptr, nullptr);
}

// Only its name matters: it tells the tool that the compositor is KWin.
const wl_interface kPlasmaShell = {"org_kde_plasma_shell", 1, 0, nullptr, 0, nullptr};

void bindPlasmaShell(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource_create(client, &kPlasmaShell, static_cast<int>(version), id);
}

// ---------------------------------------------------------------------------
// The wlroots virtual keyboard and pointer.

int keyboardNumber(wl_resource* keyboard) {
  return static_cast<int>(reinterpret_cast<intptr_t>(wl_resource_get_user_data(keyboard)));
}

// How many layouts the keymap a virtual keyboard uploads has; 0 when it
// cannot be read.
uint32_t layoutsOf(int fd, uint32_t size) {
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (text == MAP_FAILED) return 0;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = context ? xkb_keymap_new_from_string(context, static_cast<const char*>(text),
                                                           XKB_KEYMAP_FORMAT_TEXT_V1,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS)
                               : nullptr;
  const uint32_t layouts = keymap != nullptr ? xkb_keymap_num_layouts(keymap) : 0;
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  munmap(text, size);
  return layouts;
}

const struct zwp_virtual_keyboard_v1_interface kVirtualKeyboard = {
    [](wl_client*, wl_resource* keyboard, uint32_t, int32_t fd, uint32_t size) {
      say("virtual keymap " + std::to_string(keyboardNumber(keyboard)) + " layouts " +
          std::to_string(layoutsOf(fd, size)));
      close(fd);
    },
    [](wl_client*, wl_resource* keyboard, uint32_t, uint32_t code, uint32_t state) {
      say("virtual key " + std::to_string(keyboardNumber(keyboard)) + " " + std::to_string(code) +
          (state != 0 ? " down" : " up"));
    },
    [](wl_client*, wl_resource* keyboard, uint32_t depressed, uint32_t, uint32_t, uint32_t group) {
      say("virtual modifiers " + std::to_string(keyboardNumber(keyboard)) + " " +
          std::to_string(depressed) + " " + std::to_string(group));
    },
    destroyResource,
};

void createVirtualKeyboard(wl_client* client, wl_resource*, wl_resource*, uint32_t id) {
  wl_resource* keyboard = wl_resource_create(client, &zwp_virtual_keyboard_v1_interface, 1, id);
  wl_resource_set_implementation(keyboard, &kVirtualKeyboard,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(++gKeyboards)),
                                 nullptr);
}
const struct zwp_virtual_keyboard_manager_v1_interface kKeyboardManager = {createVirtualKeyboard};

const struct zwlr_virtual_pointer_v1_interface kVirtualPointer = {
    [](wl_client*, wl_resource*, uint32_t, wl_fixed_t, wl_fixed_t) {},  // motion
    [](wl_client*, wl_resource*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](wl_client*, wl_resource*, uint32_t, uint32_t, uint32_t) {},  // button
    [](wl_client*, wl_resource*, uint32_t, uint32_t axis, wl_fixed_t value) { logAxis(axis, value); },
    [](wl_client*, wl_resource*) {},                      // frame
    [](wl_client*, wl_resource*, uint32_t) {},            // axis_source
    [](wl_client*, wl_resource*, uint32_t, uint32_t) {},  // axis_stop
    [](wl_client*, wl_resource*, uint32_t, uint32_t axis, wl_fixed_t value, int32_t) {
      logAxis(axis, value);
    },  // axis_discrete
    destroyResource,
};

void createVirtualPointer(wl_client* client, wl_resource*, wl_resource*, uint32_t id) {
  wl_resource* pointer = wl_resource_create(client, &zwlr_virtual_pointer_v1_interface, 1, id);
  wl_resource_set_implementation(pointer, &kVirtualPointer, nullptr, nullptr);
}
const struct zwlr_virtual_pointer_manager_v1_interface kPointerManager = {createVirtualPointer};

void bindKeyboardManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &zwp_virtual_keyboard_manager_v1_interface,
                                             static_cast<int>(version), id);
  wl_resource_set_implementation(resource, &kKeyboardManager, nullptr, nullptr);
}
void bindPointerManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &zwlr_virtual_pointer_manager_v1_interface,
                                             static_cast<int>(version), id);
  wl_resource_set_implementation(resource, &kPointerManager, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Clients coming and going.

wl_listener gClientCreated;

void noteGone(wl_listener* listener, void* data) {
  say("gone " + std::to_string(clientNumber(static_cast<wl_client*>(data))));
  wl_list_remove(&listener->link);
  delete listener;
}

void noteCreated(wl_listener*, void* data) {
  auto* client = static_cast<wl_client*>(data);
  say("connected " + std::to_string(clientNumber(client)));
  auto* gone = new wl_listener;
  gone->notify = noteGone;
  wl_client_add_destroy_listener(client, gone);
}

// ---------------------------------------------------------------------------
// Late answers.

timespec gDelay;

// Called as each request is dispatched: a sync request is handled late.
void sleepBeforeEachSync(void*, wl_protocol_logger_type direction,
                         const wl_protocol_logger_message* message) {
  if (direction != WL_PROTOCOL_LOGGER_REQUEST) return;
  if (strcmp(wl_resource_get_class(message->resource), "wl_display") != 0) return;
  if (strcmp(message->message->name, "sync") != 0) return;
  nanosleep(&gDelay, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s SOCKET kde|wlroots|wlroots-keyboard|wlroots-pointer KEYMAP DELAY_MS\n",
            argv[0]);
    return 2;
  }
  const std::string globals = argv[2];
  gKeymap = argv[3];
  const long delayMs = strtol(argv[4], nullptr, 10);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  gRuntimeDirectory = runtime != nullptr ? runtime : "/tmp";

  wl_display* display = wl_display_create();
  gClientCreated.notify = noteCreated;
  wl_display_add_client_created_listener(display, &gClientCreated);
  wl_global_create(display, &wl_seat_interface, 1, nullptr, bindSeat);
  if (globals == "kde") {
    wl_global_create(display, &org_kde_kwin_fake_input_interface, 4, nullptr, bindFakeInput);
    wl_global_create(display, &kPlasmaShell, 1, nullptr, bindPlasmaShell);
  }
  if (globals == "wlroots" || globals == "wlroots-keyboard") {
    wl_global_create(display, &zwp_virtual_keyboard_manager_v1_interface, 1, nullptr,
                     bindKeyboardManager);
  }
  if (globals == "wlroots" || globals == "wlroots-pointer") {
    wl_global_create(display, &zwlr_virtual_pointer_manager_v1_interface, 1, nullptr,
                     bindPointerManager);
  }
  if (wl_display_add_socket(display, argv[1]) != 0) {
    fprintf(stderr, "cannot listen at %s in %s\n", argv[1], gRuntimeDirectory.c_str());
    return 1;
  }
  say("listening");

  if (delayMs > 0) {
    gDelay = {delayMs / 1000, (delayMs % 1000) * 1000000};
    wl_display_add_protocol_logger(display, sleepBeforeEachSync, nullptr);
  }
  wl_display_run(display);
}
