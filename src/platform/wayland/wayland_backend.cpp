// The Wayland backend: the event services over a Wayland compositor's
// virtual keyboard (zwp_virtual_keyboard_v1) and virtual pointer
// (zwlr_virtual_pointer_v1), which wlroots-based compositors (sway, river,
// labwc, Wayfire, Hyprland) offer to any client.
//
// Unlike X, the virtual keyboard states its modifiers itself: each key event
// is preceded by a modifiers request carrying exactly the event's flags, so
// the user's own held modifiers (which belong to another keyboard) do not
// leak in and nothing is pressed to make a flag. The keyboard brings its own
// keymap, so the key names mean the same under any layout.
//
// Every post waits until the compositor has processed it, so the 15 ms
// pauses are pauses at the compositor. A compositor that stops answering or
// goes away mid-run makes the run end with status 1 and one line: the posts
// cannot report it themselves, so the failure is kept and reported when the
// source is released, which every action does as its last platform call.
// That release first lets go of anything still down, if the compositor
// still listens.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

#include "platform/event_services.h"
#include "platform/linux/backend.h"
#include "base/clock.h"
#include "platform/linux/wheel_steps.h"
#include "platform/wayland/wayland_keymap.h"
#include "platform/wayland/wayland_keys.h"
#include "platform/wayland/wayland_library.h"
#include "platform/wayland/wayland_protocol.h"
#include "platform/wayland/wayland_waits.h"

namespace {

using keypress::WaylandAnswer;

constexpr char kNoLibrary[] =
    "cannot post events: the Wayland client library (libwayland-client.so.0) "
    "cannot be loaded";
constexpr char kUnreachable[] =
    "cannot post events: the Wayland display named by WAYLAND_DISPLAY cannot "
    "be reached";
constexpr char kNoSeat[] =
    "cannot post events: this Wayland compositor offers no seat";
constexpr char kNoVirtualKeyboard[] =
    "cannot post events: this Wayland compositor offers no virtual keyboard";
constexpr char kNoVirtualPointer[] =
    "cannot post events: this Wayland compositor offers no virtual pointer";
constexpr char kNoVirtualDevices[] =
    "cannot post events: this Wayland compositor offers neither a virtual "
    "keyboard nor a virtual pointer";
constexpr char kRefused[] =
    "cannot post events: the Wayland compositor refused the virtual keyboard "
    "or pointer";
constexpr char kSilent[] =
    "cannot post events: the Wayland compositor stopped answering";
constexpr char kLost[] =
    "cannot post events: the connection to the Wayland compositor was lost";

// What one wheel step is worth on the axis, in the units of wl_pointer's
// axis event: the 15 that libinput reports for one click of a mouse wheel,
// which is what clients expect beside the discrete step.
constexpr int32_t kAxisValuePerStep = 15;
// Wheel steps go out in batches of at most 2 kB of the events a client
// receives, each processed by the compositor (a round trip) and followed by
// a short pause before the next. Nothing in the protocol tells how fast the
// focused client reads, and the compositor disconnects a client whose
// buffer overflows: with a round trip alone between batches of 64, the
// suite's observer was cut off after 4000 to 6000 of 20000 steps on a
// loaded machine. At 32 steps a millisecond, the cap's 10000 steps of one
// axis take about a third of a second; a few lines go out at once.
constexpr uint32_t kStepsPerBatch = 32;
constexpr long kPauseBetweenBatchesNs = 1000000;

// How long clients are given to take a keyboard or pointer that the seat
// did not have before our devices joined it.
constexpr long kNewDeviceWaitNs = 20000000;

// At most this many keys are down at once: a chord's two, with room.
constexpr size_t kMaxHeldKeys = 16;

enum class ObjectKind : uint8_t { kSource = 1, kEvent };

// The run's one connection and what it holds at the compositor.
struct Session {
  const keypress::WaylandLibrary* library;
  wl_display* display;
  wl_proxy* registry;
  wl_proxy* seat;
  uint32_t seatName;
  uint32_t seatCapabilities;
  wl_proxy* keyboardManager;
  uint32_t keyboardManagerName;
  wl_proxy* pointerManager;
  uint32_t pointerManagerName;
  wl_proxy* keyboard;
  wl_proxy* pointer;
  uint16_t held[kMaxHeldKeys];  // evdev codes down, in press order
  size_t heldCount;
  WaylandAnswer failure;  // the first wait that did not get its answer
};

Session gSession;
bool gOpened = false;

struct WaylandSource {
  ObjectKind kind;
};

struct WaylandEvent {
  ObjectKind kind;
  bool isScroll;
  uint16_t evdevCode;
  bool keyDown;
  int32_t verticalLines;    // positive: up
  int32_t horizontalLines;  // positive: left
  CGEventFlags flags;
};

// A key or axis event's time stamp: milliseconds that wrap, as the
// protocol's 32-bit time does.
uint32_t nowMs() { return static_cast<uint32_t>(keypress::monotonicMs()); }

// ---------------------------------------------------------------------------
// Requests.

template <typename... Arguments>
void send(wl_proxy* proxy, uint32_t opcode, Arguments... arguments) {
  gSession.library->proxyMarshalFlags(proxy, opcode, nullptr, 1, 0,
                                      arguments...);
}

void sendModifiers(uint32_t mask) {
  send(gSession.keyboard, keypress::kVirtualKeyboardModifiers, mask, 0u, 0u,
       0u);
}

void sendKey(uint16_t evdevCode, bool down) {
  send(gSession.keyboard, keypress::kVirtualKeyboardKey, nowMs(),
       static_cast<uint32_t>(evdevCode),
       static_cast<uint32_t>(down ? WL_KEYBOARD_KEY_STATE_PRESSED
                                  : WL_KEYBOARD_KEY_STATE_RELEASED));
}

void sendWheelStep(uint32_t axis, int32_t direction) {
  send(gSession.pointer, keypress::kVirtualPointerAxisSource,
       static_cast<uint32_t>(WL_POINTER_AXIS_SOURCE_WHEEL));
  send(gSession.pointer, keypress::kVirtualPointerAxisDiscrete, nowMs(), axis,
       static_cast<wl_fixed_t>(direction * kAxisValuePerStep * 256),
       direction);
  send(gSession.pointer, keypress::kVirtualPointerFrame);
}

wl_proxy* bind(uint32_t name, const wl_interface* interface) {
  return gSession.library->proxyMarshalFlags(
      gSession.registry, keypress::kRegistryBind, interface, 1, 0, name,
      interface->name, 1u, nullptr);
}

// ---------------------------------------------------------------------------
// Waits. The first failure sticks: nothing is waited for after it.

void settle() {
  if (gSession.failure != WaylandAnswer::kAnswered) return;
  gSession.failure = keypress::roundTrip(*gSession.library, gSession.display);
}

const char* lineFor(WaylandAnswer answer) {
  if (answer == WaylandAnswer::kSilent) return kSilent;
  // A protocol error: the compositor ended the connection over a request.
  if (gSession.library->displayGetError(gSession.display) == EPROTO) {
    return kRefused;
  }
  return kLost;
}

// ---------------------------------------------------------------------------
// Opening: the globals, then the two devices.

void noteGlobal(void*, wl_proxy*, uint32_t name, const char* interface,
                uint32_t) {
  if (strcmp(interface, keypress::kSeatInterface.name) == 0) {
    // The first seat: on a desktop, the only one.
    if (gSession.seatName == 0) gSession.seatName = name;
  } else if (strcmp(interface,
                    keypress::kVirtualKeyboardManagerInterface.name) == 0) {
    gSession.keyboardManagerName = name;
  } else if (strcmp(interface,
                    keypress::kVirtualPointerManagerInterface.name) == 0) {
    gSession.pointerManagerName = name;
  }
}
void ignoreGlobalRemove(void*, wl_proxy*, uint32_t) {}
constexpr keypress::RegistryListener kRegistryListener = {noteGlobal,
                                                          ignoreGlobalRemove};

void noteCapabilities(void*, wl_proxy*, uint32_t capabilities) {
  gSession.seatCapabilities = capabilities;
}
constexpr keypress::SeatListener kSeatListener = {noteCapabilities};

template <typename Listener>
void listen(wl_proxy* proxy, const Listener& listener) {
  gSession.library->proxyAddListener(
      proxy,
      reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)),
      nullptr);
}

// What the compositor lacks, the virtual devices first: those are what most
// compositors lack (GNOME, KDE, weston), while a seat may simply not be
// there yet on a machine with no input device.
const char* missingGlobal() {
  if (gSession.keyboardManagerName == 0 && gSession.pointerManagerName == 0) {
    return kNoVirtualDevices;
  }
  if (gSession.keyboardManagerName == 0) return kNoVirtualKeyboard;
  if (gSession.pointerManagerName == 0) return kNoVirtualPointer;
  if (gSession.seatName == 0) return kNoSeat;
  return nullptr;
}

// Uploads the tool's keymap through a memory file that the compositor maps.
bool uploadKeymap() {
  size_t size = 0;
  const char* text = keypress::waylandKeymapText(&size);
  if (text == nullptr) return false;
  const int file = memfd_create("dulvix-keypress-keymap", MFD_CLOEXEC);
  if (file < 0) return false;
  const bool written =
      write(file, text, size) == static_cast<ssize_t>(size);
  if (written) {
    send(gSession.keyboard, keypress::kVirtualKeyboardKeymap,
         static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), file,
         static_cast<uint32_t>(size));
  }
  // The library duplicated the descriptor for sending.
  close(file);
  return written;
}

void createDevices() {
  gSession.keyboard = gSession.library->proxyMarshalFlags(
      gSession.keyboardManager, keypress::kVirtualKeyboardManagerCreate,
      &keypress::kVirtualKeyboardInterface, 1, 0, gSession.seat, nullptr);
  gSession.pointer = gSession.library->proxyMarshalFlags(
      gSession.pointerManager, keypress::kVirtualPointerManagerCreate,
      &keypress::kVirtualPointerInterface, 1, 0, gSession.seat, nullptr);
}

void destroyProxy(wl_proxy* proxy) {
  if (proxy != nullptr) gSession.library->proxyDestroy(proxy);
}

// Every object the library made for us is freed before the display: the
// library frees only the display itself.
void disconnect() {
  if (gSession.keyboard != nullptr) {
    gSession.library->proxyMarshalFlags(
        gSession.keyboard, keypress::kVirtualKeyboardDestroy, nullptr, 1,
        WL_MARSHAL_FLAG_DESTROY);
  }
  if (gSession.pointer != nullptr) {
    gSession.library->proxyMarshalFlags(
        gSession.pointer, keypress::kVirtualPointerDestroy, nullptr, 1,
        WL_MARSHAL_FLAG_DESTROY);
  }
  destroyProxy(gSession.keyboardManager);
  destroyProxy(gSession.pointerManager);
  destroyProxy(gSession.seat);
  destroyProxy(gSession.registry);
  if (gSession.display != nullptr) {
    gSession.library->displayDisconnect(gSession.display);
  }
  const keypress::WaylandLibrary* library = gSession.library;
  gSession = Session{};
  gSession.library = library;
}

// A seat that had no keyboard (or no pointer) gains one with our device,
// and tells its clients so; each must then ask for a keyboard of its own
// before it receives keys. A key sent before that reaches the focused
// window only as "already down" in its enter event, a press it ignores.
// Nothing in the protocol tells when other clients have asked, so only
// then, the tool gives them a short time. On headless sway with a loaded
// machine, the press was lost in 6 to 14 of 60 runs without it, in none of
// 120 with 20 ms; a seat that already had a keyboard (any desktop with one
// plugged in) lost none of 100 with no wait at all.
void waitForClientsToTakeNewDevices(uint32_t capabilitiesBefore) {
  constexpr uint32_t kBoth =
      WL_SEAT_CAPABILITY_KEYBOARD | WL_SEAT_CAPABILITY_POINTER;
  if ((capabilitiesBefore & kBoth) != kBoth) keypress::sleepWhole(kNewDeviceWaitNs);
}

// Finds the seat and both managers, binds them, and creates the devices.
const char* openDevices() {
  gSession.registry = gSession.library->proxyMarshalFlags(
      reinterpret_cast<wl_proxy*>(gSession.display),
      keypress::kDisplayGetRegistry, &keypress::kRegistryInterface, 1, 0,
      nullptr);
  listen(gSession.registry, kRegistryListener);
  settle();
  if (gSession.failure != WaylandAnswer::kAnswered) {
    return lineFor(gSession.failure);
  }
  if (const char* missing = missingGlobal()) return missing;

  gSession.seat = bind(gSession.seatName, &keypress::kSeatInterface);
  listen(gSession.seat, kSeatListener);
  gSession.keyboardManager = bind(gSession.keyboardManagerName,
                                  &keypress::kVirtualKeyboardManagerInterface);
  gSession.pointerManager = bind(gSession.pointerManagerName,
                                 &keypress::kVirtualPointerManagerInterface);
  // The seat's capabilities before our devices join it.
  settle();
  if (gSession.failure != WaylandAnswer::kAnswered) {
    return lineFor(gSession.failure);
  }
  const uint32_t capabilitiesBefore = gSession.seatCapabilities;
  createDevices();
  if (!uploadKeymap()) return kLost;
  // Once this answer is in, the compositor has the keymap: a key sent now
  // is read with it.
  settle();
  if (gSession.failure != WaylandAnswer::kAnswered) {
    return lineFor(gSession.failure);
  }
  waitForClientsToTakeNewDevices(capabilitiesBefore);
  return nullptr;
}

const char* openCompositor() {
  gSession.library = keypress::loadWaylandLibrary();
  if (gSession.library == nullptr) return kNoLibrary;
  gSession.display = gSession.library->displayConnect(nullptr);
  if (gSession.display == nullptr) return kUnreachable;
  const char* refusal = openDevices();
  if (refusal != nullptr) {
    disconnect();
    return refusal;
  }
  gOpened = true;
  return nullptr;
}

void* openRun(const char** refusal) {
  *refusal = openCompositor();
  return *refusal == nullptr ? &gSession : nullptr;
}

// ---------------------------------------------------------------------------
// Keys down.

void noteKey(uint16_t evdevCode, bool down) {
  size_t kept = 0;
  for (size_t i = 0; i < gSession.heldCount; ++i) {
    if (gSession.held[i] != evdevCode) gSession.held[kept++] = gSession.held[i];
  }
  gSession.heldCount = kept;
  if (down && kept < kMaxHeldKeys) gSession.held[gSession.heldCount++] = evdevCode;
}

// Lets go of every key still down, newest first. Returns whether anything
// was sent.
bool sendReleaseOfEverything() {
  const bool anything = gSession.heldCount > 0;
  while (gSession.heldCount > 0) {
    const uint16_t evdevCode = gSession.held[gSession.heldCount - 1];
    sendKey(evdevCode, false);
    noteKey(evdevCode, false);
  }
  return anything;
}

// ---------------------------------------------------------------------------
// The backend's operations.

WaylandEvent* toEvent(CGEventRef event) {
  return reinterpret_cast<WaylandEvent*>(event);
}

CGEventSourceRef createSource(void*) {
  if (!gOpened) return nullptr;
  auto* source = static_cast<WaylandSource*>(calloc(1, sizeof(WaylandSource)));
  if (source == nullptr) return nullptr;
  source->kind = ObjectKind::kSource;
  return reinterpret_cast<CGEventSourceRef>(source);
}

WaylandEvent* newEvent() {
  auto* event = static_cast<WaylandEvent*>(calloc(1, sizeof(WaylandEvent)));
  if (event != nullptr) event->kind = ObjectKind::kEvent;
  return event;
}

CGEventRef createKeyboardEvent(CGEventSourceRef, CGKeyCode virtualKey,
                               bool keyDown) {
  const keypress::WaylandKey* key = keypress::findWaylandKey(virtualKey);
  if (key == nullptr) return nullptr;
  WaylandEvent* event = newEvent();
  if (event == nullptr) return nullptr;
  event->evdevCode = key->evdevCode;
  event->keyDown = keyDown;
  return reinterpret_cast<CGEventRef>(event);
}

// A wheel step is a line.
CGEventRef createScrollEvent(CGEventSourceRef, int32_t verticalLines,
                             int32_t horizontalLines) {
  WaylandEvent* event = newEvent();
  if (event == nullptr) return nullptr;
  event->isScroll = true;
  event->verticalLines = verticalLines;
  event->horizontalLines = horizontalLines;
  return reinterpret_cast<CGEventRef>(event);
}

void setFlags(CGEventRef event, CGEventFlags flags) {
  toEvent(event)->flags = flags;
}

// The flags hold for the key event alone: the modifier state goes back to
// none right after it, in the same write. So a run killed at any point
// leaves no modifier in effect, and the key itself is released by the
// compositor (sway 1.7 / wlroots 0.15 send the release of every key a
// virtual keyboard holds when its client goes: measured by the tests).
void postKey(const WaylandEvent* event) {
  const uint32_t mask = keypress::waylandModifierMask(event->flags);
  if (mask != 0) sendModifiers(mask);
  sendKey(event->evdevCode, event->keyDown);
  if (mask != 0) sendModifiers(0);
  noteKey(event->evdevCode, event->keyDown);
}

// Wayland's axes grow downwards and rightwards: a line up or left is a
// negative step.
void postWheelSteps(uint32_t axis, int32_t lines) {
  const int32_t direction = lines > 0 ? -1 : 1;
  const uint32_t steps = keypress::wheelStepsFor(lines);
  for (uint32_t sent = 1; sent <= steps; ++sent) {
    sendWheelStep(axis, direction);
    if (sent % kStepsPerBatch == 0 && sent < steps) {
      settle();
      keypress::sleepWhole(kPauseBetweenBatchesNs);
    }
  }
}

void postScroll(const WaylandEvent* event) {
  postWheelSteps(WL_POINTER_AXIS_VERTICAL_SCROLL, event->verticalLines);
  postWheelSteps(WL_POINTER_AXIS_HORIZONTAL_SCROLL, event->horizontalLines);
}

void post(CGEventRef eventRef) {
  if (gSession.failure != WaylandAnswer::kAnswered) return;
  const WaylandEvent* event = toEvent(eventRef);
  if (event->isScroll) {
    postScroll(event);
  } else {
    postKey(event);
  }
  settle();
}

// Ends the run: nothing of ours stays down, the devices go. Returns the line
// of a failure seen on the way, or null.
const char* endRun() {
  if (gSession.failure == WaylandAnswer::kAnswered) {
    if (sendReleaseOfEverything()) settle();
  } else if (gSession.failure == WaylandAnswer::kSilent) {
    // It may only be slow: what it reads later must leave nothing down.
    sendReleaseOfEverything();
    keypress::flushRequests(*gSession.library, gSession.display);
  }
  const WaylandAnswer failure = gSession.failure;
  const char* line = failure == WaylandAnswer::kAnswered ? nullptr
                                                          : lineFor(failure);
  disconnect();
  gOpened = false;
  return line;
}

void releaseEvent(CGEventRef event) { free(event); }

const char* releaseSource(CGEventSourceRef source) {
  free(source);
  return endRun();
}

}  // namespace

namespace keypress {

const LinuxBackend kWaylandBackend = {
    openRun,  createSource, createKeyboardEvent, createScrollEvent,
    setFlags, post,         releaseEvent,        releaseSource,
};

}  // namespace keypress
