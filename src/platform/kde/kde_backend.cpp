// The KDE backend: the event services over KWin's fake input
// (org_kde_kwin_fake_input), which KDE Plasma's compositor offers only to
// an executable that an installed desktop entry grants it to (the tool
// installs one); it offers neither virtual device. The run binds the fake
// input, authenticates with the tool's name and reason, then sends
// keyboard_key with evdev codes and axis for wheel steps.
//
// The fake input device types KWin's own key codes through the keymap the
// user chose, in the layout active in KWin, so a key name is looked up
// there: the key that types the named keysym in that layout. Modifiers are their keys, pressed around the key (and on
// top of whatever the user holds: KWin's keyboard state is one for all its
// devices, and the protocol cannot lift a key of another device).
//
// Every post waits until KWin has processed it (a round trip), so the
// 15 ms pauses are pauses at the compositor, and a KWin that stops
// answering or goes away makes the run end with status 1 and one line, as
// on the wlroots compositors.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/clock.h"
#include "platform/event_services.h"
#include "platform/kde/fake_input_guardian.h"
#include "platform/kde/fake_input_protocol.h"
#include "platform/kde/held_modifiers.h"
#include "platform/kde/kwin_layout.h"
#include "platform/linux/backend.h"
#include "platform/linux/held_keys.h"
#include "platform/linux/linux_keys.h"
#include "platform/linux/modifier_keys.h"
#include "platform/linux/modifier_order.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/run_keys.h"
#include "platform/linux/wheel_steps.h"
#include "platform/wayland_client/compositor_connection.h"
#include "platform/wayland_client/seat.h"
#include "platform/wayland_client/user_keymap.h"
#include "platform/wayland_client/wayland_posting.h"
#include "platform/wayland_client/wayland_waits.h"
#include "platform/wayland_client/wayland_wheel.h"

namespace keypress {

namespace {

constexpr char kNoGrant[] =
    "cannot post events: KWin grants its fake input only to a program named "
    "by an installed desktop entry (install the tool's "
    "share/applications/dulvix-keypress.desktop)";
// The line when this backend passes on: written only were it the first of
// its list (in a Wayland session the Wayland backend's line stands).
constexpr char kNotKWin[] =
    "cannot post events: this Wayland compositor offers no fake input";
constexpr char kRefused[] =
    "cannot post events: KWin refused the fake input device";
constexpr char kNoKeymap[] =
    "cannot post events: KWin gave no keymap to look the key up in";
constexpr char kNoModifierKey[] =
    "cannot post events: the keyboard layout has no Control, Alt or Shift key";

// What the tool tells KWin about itself as it authenticates.
constexpr char kApplication[] = "dulvix-keypress";
constexpr char kReason[] =
    "types a paste shortcut, a named key or a scroll for the program that "
    "started it";

// Everything a run keeps, made by open and freed by the run's end.
struct FakeInputRun {
  CompositorConnection* compositor;
  org_kde_kwin_fake_input* fakeInput;
  BoundSeat seat;
  bool keymapAsked;
  bool keymapRead;  // and of use
  // The key typing each row's keysym in each layout of the user's keymap,
  // once read, and the layout KWin types in (the first, unless the keymap
  // has more and KWin told which).
  UserKeyCodes codes;
  uint32_t layout;
  // The keys that type the modifiers, in the user's keymap, by the order of
  // kModifierPressOrder.
  uint16_t modifierCodes[kFlagModifierCount];
  // The connection's waits; its keys are evdev codes, and its guardian
  // releases the keys of a run killed outright (asked for before the run's
  // first press).
  WaylandPosting posting;
  bool userModifiersChecked;  // before the run's first press
  // The signal mask the run was started with, before a chord held the
  // ending signals: the wait for the user's modifiers lets those in.
  sigset_t callerSignals;
  const char* problem;    // why the run could not make an event, or null
};

// ---------------------------------------------------------------------------
// Waits (wayland_posting.h), and the run's own refusals.

void settle(FakeInputRun* run) { keypress::settle(&run->posting); }

bool failed(const FakeInputRun* run) {
  return !isAnswering(run->posting) || run->problem != nullptr;
}

// ---------------------------------------------------------------------------
// The device: bound and authenticated with the run's first event, after the
// seat, whose first capabilities event then says what it had before.

// Binds the seat and the fake input and authenticates, on the first call;
// whether the run can post. `capability` is the seat's capability the run
// posts to, which other clients may have to take first.
bool bindFakeInput(FakeInputRun* run, uint32_t capability) {
  if (failed(run)) return false;
  if (run->fakeInput != nullptr) return true;
  bindSeat(run->compositor, &run->seat);
  run->fakeInput = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(run->compositor->registry,
                       run->compositor->globals.fakeInput,
                       &org_kde_kwin_fake_input_interface, kFakeInputVersion));
  org_kde_kwin_fake_input_authenticate(run->fakeInput, kApplication, kReason);
  settle(run);
  if (failed(run)) return false;
  run->posting.failure = waitForClientsToTake(run->posting.display, run->seat, capability);
  return !failed(run);
}

// ---------------------------------------------------------------------------
// The keymap, read from the seat's keyboard once.

// Reads the keymap the seat handed over, unless the run failed meanwhile,
// and closes its file: the line that says why it is of no use, or null.
// What earlier runs learned from a keymap is kept in the user's runtime
// directory; without one, every key run compiles the keymap.
const char* readSeatKeymap(FakeInputRun* run, SeatKeymap* keymap) {
  const char* problem = nullptr;
  if (!failed(run)) {
    problem = readUserKeyCodes(keymap->file, keymap->size, getenv("XDG_RUNTIME_DIR"),
                               &run->codes);
    // Asked while the keymap's own descriptor is still open: a reading that
    // failed at the limit (the XKB library could not be opened) leaves none
    // free.
    if (problem != nullptr && noDescriptorLeft()) problem = kTooManyOpenFiles;
  }
  closeSeatKeymap(keymap);
  return problem;
}

// Reads the user's keymap on the first call, once the device is there (the
// seat has a keyboard from then on): asks the seat for a keyboard, whose
// first event is the keymap, lets go of it, and finds the keys of the flag
// modifiers in the keymap. Whether the run can post keys.
bool readUserKeymap(FakeInputRun* run) {
  if (!bindFakeInput(run, WL_SEAT_CAPABILITY_KEYBOARD)) return false;
  if (run->keymapAsked) return run->keymapRead;
  run->keymapAsked = true;
  SeatKeymap keymap;
  takeSeatKeymap(run->seat, &run->posting, &keymap);
  if (keymap.file < 0) {
    if (!failed(run)) run->problem = kNoKeymap;
    return false;
  }
  const char* problem = readSeatKeymap(run, &keymap);
  if (failed(run)) return false;
  if (problem != nullptr) {
    run->problem = problem;
    return false;
  }
  run->layout = keymap.layoutTold ? keymap.layout : 0;
  // A keymap of one layout (most users') costs no question.
  if (run->codes.layouts > 1 && !keymap.layoutTold && !askKWinsActiveLayout(&run->layout)) {
    run->layout = 0;
  }
  if (!userModifierKeyCodes(run->codes, run->layout, run->modifierCodes)) {
    run->problem = kNoModifierKey;
    return false;
  }
  run->keymapRead = true;
  return true;
}

// ---------------------------------------------------------------------------
// Keys.

void sendKey(FakeInputRun* run, uint16_t evdevCode, bool down) {
  org_kde_kwin_fake_input_keyboard_key(
      run->fakeInput, evdevCode,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

// The KWin verb of run_keys.h: one key transition through the fake input.
auto keyVerb(FakeInputRun* run) {
  return [run](uint32_t evdevCode, bool down) {
    sendKey(run, static_cast<uint16_t>(evdevCode), down);
  };
}

// Before the run's first press: waits for the user to let go of any
// modifier the run does not press itself, or fails the run naming it.
bool userLetGoOfOtherModifiers(FakeInputRun* run, const LinuxEvent& event) {
  if (run->userModifiersChecked) return true;
  run->userModifiersChecked = true;
  const LinuxKey* key = findLinuxKey(event.virtualKey);
  const uint8_t wanted = static_cast<uint8_t>(linuxModifiersOfFlags(event.flags) |
                                              (key != nullptr ? key->modifier : 0));
  run->problem =
      waitForUnwantedModifiers(run->compositor, wanted, run->callerSignals, &run->posting.failure);
  return !failed(run);
}

// Before the run's first press, where KWin would keep a killed run's keys
// down: the guardian, or the run fails with the line naming why there is
// none. A KWin that lets go of them itself needs none, and a run there
// that could not start one presses as ever.
bool guarded(FakeInputRun* run) {
  const bool guardedOrNeedsNone = guardedOnce(&run->posting.keys, [run](GuardianNotes* guardian) {
    return keepsAGoneClientsKeysDown(run->compositor->globals.fakeInputVersion)
               ? startFakeInputGuardian(guardian)
               : nullptr;
  });
  if (!guardedOrNeedsNone) run->problem = run->posting.keys.noGuardian;
  return guardedOrNeedsNone;
}

void postKey(FakeInputRun* run, const LinuxEvent& event) {
  if (event.keyDown && (!guarded(run) || !userLetGoOfOtherModifiers(run, event))) return;
  postKeyWithModifierKeys(
      run->posting.keys.held, run->modifierCodes, event,
      [run](uint16_t code, bool forFlags) {
        pressKey(&run->posting.keys, code, forFlags, keyVerb(run));
      },
      [run](uint16_t code) { releaseKey(&run->posting.keys, code, keyVerb(run)); });
}

// ---------------------------------------------------------------------------
// Wheel steps: KWin passes the axis value on as it is, with no discrete
// step, and counts 15 as one notch. Its axes grow downwards and rightwards:
// a line up or left is a negative step.

void postScroll(FakeInputRun* run, const LinuxEvent& event) {
  sendScrollSteps(
      event.verticalLines, event.horizontalLines,
      [run] {
        settle(run);
        return !failed(run);
      },
      [run](uint32_t axis, int32_t direction, uint32_t count) {
        const wl_fixed_t value = wl_fixed_from_int(direction * kAxisValuePerStep);
        for (uint32_t i = 0; i < count; ++i) {
          org_kde_kwin_fake_input_axis(run->fakeInput, axis, value);
        }
        return true;
      });
}

// ---------------------------------------------------------------------------
// The backend's operations.

// The run on the connection the Wayland backend passed on (or a new one),
// or null with `*refusal` set. A KWin that withholds the fake input is
// recognised by its Plasma shell global and refused with the line that
// says what to install. A compositor that is not KWin is passed on; as the
// last backend of the list that speaks Wayland, this one then closes the
// connection.
void* openRun(CompositorConnection* passedOn, BackendRefusal* refusal) {
  refusal->tryNext = false;
  CompositorConnection* compositor = connectToCompositor(passedOn, kRefused, &refusal->line);
  if (compositor == nullptr) return nullptr;
  const CompositorGlobals& globals = compositor->globals;
  if (globals.fakeInput == 0 || globals.seat == 0) {
    if (globals.fakeInput != 0) {
      refusal->line = kNoSeat;
    } else if (globals.plasmaShell) {
      refusal->line = kNoGrant;
    } else {
      refusal->line = kNotKWin;
      refusal->tryNext = true;
    }
    closeCompositor(compositor);
    return nullptr;
  }
  auto* run = static_cast<FakeInputRun*>(calloc(1, sizeof(FakeInputRun)));
  if (run == nullptr) {
    closeCompositor(compositor);
    refusal->line = kWaylandConnectionLost;
    return nullptr;
  }
  run->compositor = compositor;
  run->posting.display = compositor->display;
  startRunKeys(&run->posting.keys);
  sigprocmask(SIG_BLOCK, nullptr, &run->callerSignals);
  return run;
}

// Nothing to ready: the device is made when the run first needs it.
bool startPosting(void*) { return true; }

uint16_t keyCodeFor(void* runPointer, CGKeyCode virtualKey) {
  auto* run = static_cast<FakeInputRun*>(runPointer);
  const LinuxKey* key = findLinuxKey(virtualKey);
  if (key == nullptr || !readUserKeymap(run)) return 0;
  return userKeyCode(run->codes, run->layout,
                     static_cast<size_t>(key - kLinuxKeys.data()));
}

bool prepareToScroll(void* runPointer) {
  return bindFakeInput(static_cast<FakeInputRun*>(runPointer),
                       WL_SEAT_CAPABILITY_POINTER);
}

void post(void* runPointer, const LinuxEvent& event) {
  auto* run = static_cast<FakeInputRun*>(runPointer);
  if (failed(run)) return;
  if (event.isScroll) {
    postScroll(run, event);
  } else {
    postKey(run, event);
    // Refused before its press (no guardian, a modifier held elsewhere):
    // nothing went out, and a wait now, with the run's bound spent on the
    // refusal's own wait, would only put the silent line in its place.
    if (run->problem != nullptr) return;
  }
  if (!event.isScroll && event.keyDown) {
    settleAfterPress(&run->posting);
  } else {
    settle(run);
  }
}

// Lets go of what the run holds (as far as KWin still listens), destroys
// its objects, closes the connection and frees the run. The failure line,
// or null.
const char* end(void* runPointer) {
  auto* run = static_cast<FakeInputRun*>(runPointer);
  // The guardian releases through a connection of its own.
  const char* line =
      endPosting(&run->posting, keyVerb(run), GuardianConnection::kItsOwn, kRefused);
  if (line == nullptr) line = run->problem;
  releaseSeat(&run->seat);
  if (run->fakeInput != nullptr) org_kde_kwin_fake_input_destroy(run->fakeInput);
  closeCompositor(run->compositor);
  free(run);
  return line;
}

}  // namespace

const LinuxBackend kKdeBackend = {
    openRun, startPosting, keyCodeFor, prepareToScroll, post, end, "KWin",
};

}  // namespace keypress
