// The Wayland backend: the event services over a Wayland compositor's
// virtual keyboard (zwp_virtual_keyboard_v1) and virtual pointer
// (zwlr_virtual_pointer_v1), which wlroots-based compositors (sway, river,
// labwc, Wayfire, Hyprland) offer to any client. A compositor that offers
// neither is passed on, with the connection and its scan of the globals,
// to the next backend (KDE Plasma's, then GNOME's).
//
// The virtual keyboard is a keyboard of its own, with the seat's keymap
// where the seat has a keyboard (the one a keyboard of the run's own is
// handed, so that a window or an X client that keeps reading with the
// user's keymap reads the run's keys right), the tool's own US keymap
// otherwise, and its own modifier state, which the run states itself: the
// modifier keys it holds, told after each of them goes down or up, as a
// real keyboard tells its state, in the seat's active layout where the seat
// tells it, else the first (sway tells it only to the focused window), and
// each name is pressed on the key that types it there. The user's own held modifiers
// belong to another keyboard and do not leak in. A run
// killed while it holds a modifier key is cleaned up by its guardian
// (virtual_keyboard_guardian.h).
//
// Every post waits until the compositor has processed it, so the 15 ms
// pauses are pauses at the compositor. A compositor that stops answering or
// goes away mid-run makes the run end with status 1 and one line: the posts
// cannot report it themselves, so the failure is kept and reported when the
// source is released, which every action does as its last platform call.
// That release first lets go of anything still down, if the compositor
// still listens.
//
// A run creates only the device it uses, and needs only that one: the
// keyboard for a key run, the pointer for a scroll. Open finds the globals
// (and refuses a compositor with neither device or no seat); the device is
// made when the run's first event of its kind is created, before anything
// is posted, and a compositor that lacks that device refuses the run then,
// naming the device.
//
// Everything a run keeps is in its WaylandRun, which open makes and the
// run's end frees.
#include <linux/input-event-codes.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/clock.h"
#include "platform/event_services.h"
#include "platform/linux/backend.h"
#include "platform/linux/held_keys.h"
#include "platform/linux/linux_keys.h"
#include "platform/linux/modifier_keys.h"
#include "platform/linux/run_keys.h"
#include "platform/linux/wheel_steps.h"
#include "platform/wayland/virtual_device_protocols.h"
#include "platform/wayland/virtual_keyboard_guardian.h"
#include "platform/wayland/virtual_keyboard_keymap.h"
#include "platform/wayland_client/compositor_connection.h"
#include "platform/wayland_client/seat.h"
#include "platform/wayland_client/user_keymap.h"
#include "platform/wayland_client/wayland_posting.h"
#include "platform/wayland_client/wayland_waits.h"
#include "platform/wayland_client/wayland_wheel.h"

namespace {

using keypress::CompositorConnection;
using keypress::LinuxEvent;
using keypress::isAnswering;
using keypress::Answer;
using keypress::kNoSeat;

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

using keypress::kAxisValuePerStep;

// The run's one connection to the compositor and what it holds there.
struct WaylandRun {
  CompositorConnection* compositor;
  keypress::BoundSeat seat;
  zwp_virtual_keyboard_manager_v1* keyboardManager;
  zwlr_virtual_pointer_manager_v1* pointerManager;
  zwp_virtual_keyboard_v1* keyboard;
  zwlr_virtual_pointer_v1* pointer;
  // The connection's waits; its keys are evdev codes, and its guardian
  // clears the modifiers of a run killed outright: started with the first
  // modifier key's press. Without it the run posts nothing.
  keypress::WaylandPosting posting;
  // The device the run needs and the compositor does not offer (its line),
  // or null: found as the run's first event is made, so nothing is posted.
  const char* missingDevice;
  // The keymap as the seat handed it to a keyboard of the run's own (let
  // go of once it came), until passed on.
  keypress::SeatKeymap seatKeymap;
  // The layout the virtual keyboard states and presses its keys in: the
  // seat's active one where the seat tells it (sway tells it only to the
  // focused window), else the first.
  uint32_t layout;
  // The key the virtual keyboard presses for each row of kLinuxKeys, and
  // those of the flag modifiers (by kModifierPressOrder): the seat keymap's
  // keys in that layout, or the tool's own keymap's.
  uint16_t codes[keypress::kLinuxKeys.size()];
  uint16_t modifierCodes[keypress::kFlagModifierCount];
};

// A key or axis event's time stamp: milliseconds that wrap, as the
// protocol's 32-bit time does.
uint32_t nowMs() { return static_cast<uint32_t>(keypress::monotonicMs()); }

// ---------------------------------------------------------------------------
// Requests.

void sendKey(WaylandRun* run, uint16_t evdevCode, bool down) {
  zwp_virtual_keyboard_v1_key(
      run->keyboard, nowMs(), evdevCode,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void sendWheelStep(WaylandRun* run, uint32_t axis, int32_t direction) {
  zwlr_virtual_pointer_v1_axis_source(run->pointer,
                                      WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(
      run->pointer, nowMs(), axis,
      wl_fixed_from_int(direction * kAxisValuePerStep), direction);
  zwlr_virtual_pointer_v1_frame(run->pointer);
}

// ---------------------------------------------------------------------------
// Waits (wayland_posting.h).

void settle(WaylandRun* run) { keypress::settle(&run->posting); }

const char* lineFor(const WaylandRun* run, Answer answer) {
  return keypress::waylandFailureLine(run->posting.display, answer, kRefused);
}

// Waits for the compositor to have done everything asked so far; the line
// that says why not, or null.
const char* settled(WaylandRun* run) {
  settle(run);
  if (isAnswering(run->posting)) return nullptr;
  return lineFor(run, run->posting.failure);
}

// ---------------------------------------------------------------------------
// Opening: the globals, then the device the run uses.

// What the compositor lacks for any run, the virtual devices first: those
// are what most compositors lack (GNOME, KDE, weston), while a seat may
// simply not be there yet on a machine with no input device. A compositor
// with one of the two devices serves the runs that use it; which one a run
// uses is known only with its first event.
const char* missingGlobal(const keypress::CompositorGlobals& globals) {
  if (globals.keyboardManager == 0 && globals.pointerManager == 0) {
    return kNoVirtualDevices;
  }
  if (globals.seat == 0) return kNoSeat;
  return nullptr;
}

// Whether the compositor offers the device whose manager is the global
// `name` (0 for none); otherwise the run fails, before it posts anything,
// with `line`.
bool offers(WaylandRun* run, uint32_t name, const char* line) {
  if (name == 0) run->missingDevice = line;
  return name != 0;
}

// Every global is bound at version 1: what the tool uses is all there.
template <typename Proxy>
Proxy* bind(WaylandRun* run, uint32_t name, const wl_interface& interface) {
  return static_cast<Proxy*>(
      wl_registry_bind(run->compositor->registry, name, &interface, 1));
}

// ---------------------------------------------------------------------------
// The seat's keymap, handed to a keyboard of the run's own.

// The keys of the tool's own keymap: each row's position on a US keyboard.
void useOwnKeymapsKeys(WaylandRun* run) {
  for (size_t row = 0; row < keypress::kLinuxKeys.size(); ++row) {
    run->codes[row] = keypress::kLinuxKeys[row].evdevCode;
  }
  constexpr uint16_t kOwnModifierKeys[keypress::kFlagModifierCount] = {KEY_LEFTCTRL, KEY_LEFTALT,
                                                                     KEY_LEFTSHIFT};
  for (size_t i = 0; i < keypress::kFlagModifierCount; ++i) {
    run->modifierCodes[i] = kOwnModifierKeys[i];
  }
}

// A memory file holding `size` bytes of `text`, for the compositor to
// map; -1 when it cannot be made.
int memoryFileWith(const char* text, size_t size) {
  const int file = memfd_create("dulvix-keypress-keymap", MFD_CLOEXEC);
  if (file < 0) return -1;
  if (write(file, text, size) == static_cast<ssize_t>(size)) return file;
  close(file);
  return -1;
}

// The keymap a seat last handed a run, kept with its keys (key_code_cache),
// in a memory file in place of the one this seat did not hand; false when
// none is kept.
bool takeKeptKeymap(WaylandRun* run, const char* directory, keypress::UserKeyCodes* codes) {
  uint32_t size = 0;
  char* text = keypress::readKeptKeymap(directory, &size, codes);
  if (text == nullptr) return false;
  run->seatKeymap.file = memoryFileWith(text, size);
  run->seatKeymap.size = size;
  free(text);
  return run->seatKeymap.file >= 0;
}

// Finds each name's key in the seat's keymap, once it has arrived, or, when
// it handed none, in the keymap a seat last handed a run (a wlroots seat
// whose last keyboard was a run's, gone with it, hands none until the user
// types again); false when there is neither, or it is of no use
// (unreadable, no modifier keys): then the run brings its own. What runs
// learn of a keymap is kept in the user's runtime directory with its text.
bool learnSeatKeymapsKeys(WaylandRun* run) {
  const char* directory = getenv("XDG_RUNTIME_DIR");
  keypress::UserKeyCodes codes;
  if (run->seatKeymap.file >= 0) {
    if (keypress::readUserKeyCodes(run->seatKeymap.file, run->seatKeymap.size, directory,
                                   &codes) != nullptr) {
      return false;
    }
  } else if (!takeKeptKeymap(run, directory, &codes)) {
    return false;
  }
  // A layout the keymap does not have is its first.
  if (run->layout >= codes.layouts) run->layout = 0;
  if (!keypress::userModifierKeyCodes(codes, run->layout, run->modifierCodes)) return false;
  for (size_t row = 0; row < keypress::kLinuxKeys.size(); ++row) {
    run->codes[row] = keypress::userKeyCode(codes, run->layout, row);
  }
  return true;
}

// Gives the virtual keyboard the seat's keymap, passing on the file the
// seat handed over as it is.
void passOnSeatKeymap(WaylandRun* run) {
  zwp_virtual_keyboard_v1_keymap(run->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1,
                                 run->seatKeymap.file, run->seatKeymap.size);
}

// Uploads the tool's keymap through a memory file that the compositor maps.
bool uploadKeymap(WaylandRun* run) {
  size_t size = 0;
  const char* text = keypress::virtualKeyboardKeymapText(&size);
  if (text == nullptr) return false;
  const int file = memoryFileWith(text, size);
  if (file < 0) return false;
  zwp_virtual_keyboard_v1_keymap(run->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file,
                                 static_cast<uint32_t>(size));
  // The library duplicated the descriptor for sending.
  close(file);
  return true;
}

// Every object the library made for us is freed before the display: the
// library frees only the display itself. Then the run goes.
void disconnect(WaylandRun* run) {
  keypress::closeSeatKeymap(&run->seatKeymap);
  if (run->keyboard != nullptr) zwp_virtual_keyboard_v1_destroy(run->keyboard);
  if (run->pointer != nullptr) zwlr_virtual_pointer_v1_destroy(run->pointer);
  if (run->keyboardManager != nullptr) {
    zwp_virtual_keyboard_manager_v1_destroy(run->keyboardManager);
  }
  if (run->pointerManager != nullptr) {
    zwlr_virtual_pointer_manager_v1_destroy(run->pointerManager);
  }
  keypress::releaseSeat(&run->seat);
  keypress::closeCompositor(run->compositor);
  free(run);
}

// The run, on the compositor's connection with the globals it needs found,
// or null with `*refusal` set. A compositor that offers neither device may
// yet be a desktop that posts by other means: it is passed on, connection
// and all; every other refusal is this compositor's last word. The devices
// come with the first event, and so does the refusal of a compositor that
// lacks the one the run uses.
void* openRun(CompositorConnection* passedOn, keypress::BackendRefusal* refusal) {
  refusal->tryNext = false;
  CompositorConnection* compositor =
      keypress::connectToCompositor(passedOn, kRefused, &refusal->line);
  if (compositor == nullptr) return nullptr;
  if (const char* missing = missingGlobal(compositor->globals)) {
    refusal->line = missing;
    refusal->tryNext = missing == kNoVirtualDevices;
    if (refusal->tryNext) {
      refusal->passedOn = compositor;
    } else {
      keypress::closeCompositor(compositor);
    }
    return nullptr;
  }
  auto* run = static_cast<WaylandRun*>(calloc(1, sizeof(WaylandRun)));
  if (run == nullptr) {
    keypress::closeCompositor(compositor);
    refusal->line = keypress::kWaylandConnectionLost;
    return nullptr;
  }
  run->compositor = compositor;
  run->posting.display = compositor->display;
  keypress::startRunKeys(&run->posting.keys);
  run->seatKeymap.file = -1;
  return run;
}

// ---------------------------------------------------------------------------
// The devices, each made when the run's first event of its kind is.

// Creates the keyboard with its keymap on the first call, and waits until
// the compositor has it and the other clients had their time: the seat's
// keymap where the seat has a keyboard that hands one, else the tool's own.
// Whether the run can post keys: not on a compositor with no virtual
// keyboard.
bool makeKeyboard(WaylandRun* run) {
  // After a failure, made or not, the device is of no use.
  if (!isAnswering(run->posting) || run->missingDevice != nullptr) return false;
  if (run->keyboard != nullptr) return true;
  if (!offers(run, run->compositor->globals.keyboardManager, kNoVirtualKeyboard)) return false;
  keypress::bindSeat(run->compositor, &run->seat);
  run->keyboardManager = bind<zwp_virtual_keyboard_manager_v1>(
      run, run->compositor->globals.keyboardManager,
      zwp_virtual_keyboard_manager_v1_interface);
  // The seat's first capabilities say whether it has a keyboard to ask.
  if (settled(run) != nullptr) return false;
  const bool seatHasAKeyboard = (run->seat.capabilitiesBefore & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (seatHasAKeyboard) {
    keypress::takeSeatKeymap(run->seat, &run->posting, &run->seatKeymap);
    if (!isAnswering(run->posting)) return false;
    if (run->seatKeymap.layoutTold) run->layout = run->seatKeymap.layout;
  }
  run->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
      run->keyboardManager, run->seat.seat);
  if (seatHasAKeyboard && learnSeatKeymapsKeys(run)) {
    passOnSeatKeymap(run);
    // A keyboard states its layout with its modifiers: none held yet.
    if (run->layout != 0) zwp_virtual_keyboard_v1_modifiers(run->keyboard, 0, 0, 0, run->layout);
  } else {
    run->layout = 0;
    useOwnKeymapsKeys(run);
    if (!uploadKeymap(run)) {
      run->posting.failure = Answer::kFailed;
      return false;
    }
  }
  // The library duplicated the descriptor for sending.
  keypress::closeSeatKeymap(&run->seatKeymap);
  // Once this answer is in, the compositor has the keymap and the seat's
  // capabilities from before are known.
  if (settled(run) != nullptr) return false;
  run->posting.failure =
      keypress::waitForClientsToTake(run->posting.display, run->seat, WL_SEAT_CAPABILITY_KEYBOARD);
  return isAnswering(run->posting);
}

// Creates the pointer on the first call, and waits until the compositor has
// it and the other clients had their time. Whether the run can post wheel
// steps: not on a compositor with no virtual pointer.
bool makePointer(WaylandRun* run) {
  // After a failure, made or not, the device is of no use.
  if (!isAnswering(run->posting) || run->missingDevice != nullptr) return false;
  if (run->pointer != nullptr) return true;
  if (!offers(run, run->compositor->globals.pointerManager, kNoVirtualPointer)) return false;
  keypress::bindSeat(run->compositor, &run->seat);
  run->pointerManager = bind<zwlr_virtual_pointer_manager_v1>(
      run, run->compositor->globals.pointerManager,
      zwlr_virtual_pointer_manager_v1_interface);
  run->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
      run->pointerManager, run->seat.seat);
  if (settled(run) != nullptr) return false;
  run->posting.failure =
      keypress::waitForClientsToTake(run->posting.display, run->seat, WL_SEAT_CAPABILITY_POINTER);
  return isAnswering(run->posting);
}

// ---------------------------------------------------------------------------
// Keys down.

// The modifier a key of the run's keymap stands for, or none.
uint8_t modifierOf(const WaylandRun* run, uint32_t evdevCode) {
  for (size_t row = 0; row < keypress::kLinuxKeys.size(); ++row) {
    const uint8_t modifier = keypress::kLinuxKeys[row].modifier;
    if (run->codes[row] == evdevCode && modifier != keypress::kNoLinuxModifier) return modifier;
  }
  return keypress::kNoLinuxModifier;
}

// Tells the compositor the modifiers of the modifier keys the run holds once
// `evdevCode` has gone down or up: the keymap maps each to the real
// modifier it stands for, whose mask bit is the same in every keymap.
void sendModifiers(WaylandRun* run, uint32_t evdevCode, bool down) {
  const keypress::HeldKeys& held = run->posting.keys.held;
  uint32_t mask = down ? modifierOf(run, evdevCode) : 0;
  for (size_t i = 0; i < held.count; ++i) {
    if (held.keys[i].code != evdevCode) mask |= modifierOf(run, held.keys[i].code);
  }
  zwp_virtual_keyboard_v1_modifiers(run->keyboard, mask, 0, 0, run->layout);
}

// The wlroots verb of run_keys.h: one key transition, and after a modifier
// key the modifiers request. The virtual keyboard's modifier state is the
// run's to state, as a real keyboard states its own, so it is told with
// the key; the verb runs before the ledger notes the key, so the state is
// the ledger's with this key's transition.
auto keyVerb(WaylandRun* run) {
  return [run](uint32_t evdevCode, bool down) {
    sendKey(run, static_cast<uint16_t>(evdevCode), down);
    if (modifierOf(run, evdevCode) != keypress::kNoLinuxModifier) {
      sendModifiers(run, evdevCode, down);
    }
  };
}

// ---------------------------------------------------------------------------
// The backend's operations.

// Every key of the table can be posted, once the keyboard (made on the
// first key event) has its keymap: the key that types the name there, else
// the key in its place on a US keyboard.
uint16_t keyCodeFor(void* runPointer, CGKeyCode virtualKey) {
  auto* run = static_cast<WaylandRun*>(runPointer);
  const keypress::LinuxKey* key = keypress::findLinuxKey(virtualKey);
  if (key == nullptr || !makeKeyboard(run)) return 0;
  return run->codes[key - keypress::kLinuxKeys.data()];
}

// The pointer, made on the first scroll.
bool prepareToScroll(void* runPointer) {
  return makePointer(static_cast<WaylandRun*>(runPointer));
}

// Nothing to ready: each device is made when the run first needs it.
bool startPosting(void*) { return true; }

// Whether posting `event` may press a modifier key: its flags ask for one,
// or it is one.
bool pressesAModifierKey(const WaylandRun* run, const LinuxEvent& event) {
  return event.keyDown && (keypress::linuxModifiersOfFlags(event.flags) != 0 ||
                           modifierOf(run, event.keyCode) != keypress::kNoLinuxModifier);
}

// Before the run's first modifier key goes down: the guardian, whether it
// runs. Started while nothing is waiting to be sent (the last post
// settled), so the guardian's copy of the connection has nothing of the
// run's to send again.
bool guarded(WaylandRun* run) {
  return keypress::guardedOnce(&run->posting.keys, [run](keypress::GuardianNotes* guardian) {
    return keypress::startVirtualKeyboardGuardian(guardian, run->posting.display, run->keyboard);
  });
}

void postKey(WaylandRun* run, const LinuxEvent& event) {
  // The compositor would keep a killed run's modifiers in effect: without a
  // guardian, no modifier key goes down, nor anything of the chord.
  if (pressesAModifierKey(run, event) && !guarded(run)) return;
  keypress::postKeyWithModifierKeys(
      run->posting.keys.held, run->modifierCodes, event,
      [run](uint16_t code, bool forFlags) {
        keypress::pressKey(&run->posting.keys, code, forFlags, keyVerb(run));
      },
      [run](uint16_t code) { keypress::releaseKey(&run->posting.keys, code, keyVerb(run)); });
}

// A wheel step is a line.
void postScroll(WaylandRun* run, const LinuxEvent& event) {
  keypress::sendScrollSteps(
      event.verticalLines, event.horizontalLines,
      [run] {
        settle(run);
        return isAnswering(run->posting);
      },
      [run](uint32_t axis, int32_t direction, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) sendWheelStep(run, axis, direction);
        return true;
      });
}

void post(void* runPointer, const LinuxEvent& event) {
  auto* run = static_cast<WaylandRun*>(runPointer);
  if (!isAnswering(run->posting) || run->posting.keys.noGuardian != nullptr ||
      run->missingDevice != nullptr) {
    return;
  }
  if (event.isScroll) {
    postScroll(run, event);
  } else {
    postKey(run, event);
  }
  if (!event.isScroll && event.keyDown) {
    keypress::settleAfterPress(&run->posting);
  } else {
    settle(run);
  }
}

// Ends the run: nothing of ours stays down, the devices go, the run is
// freed. Returns the line of a failure seen on the way, or null.
const char* end(void* runPointer) {
  auto* run = static_cast<WaylandRun*>(runPointer);
  // The guardian keeps a copy of the connection until the compositor has
  // read the releases flushed on it.
  const char* line = keypress::endPosting(&run->posting, keyVerb(run),
                                          keypress::GuardianConnection::kTheRuns, kRefused);
  if (line == nullptr) line = run->posting.keys.noGuardian;
  if (line == nullptr) line = run->missingDevice;
  disconnect(run);
  return line;
}

}  // namespace

namespace keypress {

const LinuxBackend kWaylandBackend = {
    openRun, startPosting, keyCodeFor, prepareToScroll, post, end, "the Wayland compositor",
};

}  // namespace keypress
