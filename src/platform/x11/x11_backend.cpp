// The X backend: the event services over an X display, through the XTEST
// extension, with the same promises as on macOS, so that the tool's own code
// runs here unchanged.
//
// X has no per-event modifier flags: which keys go down and up around a key
// event so that it carries exactly its flags' modifiers is planned from the
// keys down at the server (x11_modifier_plan.h), and the run remembers every
// key it put down so that none is left down when it ends. Keys and
// modifiers come from the server's own keymap, read at the start of the run
// (x11_keyboard_mapping.h), and a run posts only in its turn (x11_turn.h). No wait for the server outlasts
// its deadline (x11_connection.h), and a guardian process releases what a
// run killed outright left down (x11_guardian.h).
#include <signal.h>
#include <stdlib.h>
#include <X11/keysym.h>

#include <array>

#include "platform/event_services.h"
#include "platform/linux/backend.h"
#include "platform/linux/held_keys.h"
#include "platform/linux/linux_keys.h"
#include "platform/linux/modifier_order.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/run_deadline.h"
#include "platform/linux/run_keys.h"
#include "platform/linux/wheel_steps.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_guardian.h"
#include "platform/x11/x11_key_positions.h"
#include "platform/x11/x11_keyboard_mapping.h"
#include "platform/x11/x11_keys_down.h"
#include "platform/x11/x11_modifier_plan.h"
#include "platform/x11/x11_turn.h"
#include "platform/x11/xcb_library.h"

namespace {

using keypress::awaitReply;
using keypress::connectionFailureLine;
using keypress::GuardianNotes;
using keypress::HeldKind;
using keypress::noteProcessed;
using keypress::LinuxEvent;
using keypress::isAnswering;
using keypress::XConnection;

// Clicks sent between two round trips. The server must have read a batch
// before the next is sent, so the connection never holds more than a batch:
// a write into it never blocks, even when the server has stopped reading,
// and a run killed mid-write cannot leave half a request in it.
constexpr uint32_t kClicksPerRoundTrip = 256;

// A scroll of at most this many clicks (both axes) goes out in one write,
// with the round trip that ends its post: its requests fit, with room to
// spare, in XCB's empty output buffer. Whatever kills the run, every click
// of it reaches the server whole (its press and release) or none does, so
// such a scroll needs no guardian.
constexpr uint32_t kClicksInOneWrite = 64;

// The X pointer buttons of one wheel click in each direction.
constexpr uint8_t kButtonScrollUp = 4;
constexpr uint8_t kButtonScrollDown = 5;
constexpr uint8_t kButtonScrollLeft = 6;
constexpr uint8_t kButtonScrollRight = 7;

// The modifiers flags can ask for, in the order they are pressed (they are
// released in the reverse order), each with the keysyms of the keys that may
// stand for it, the preferred first.
struct FlagModifier {
  keypress::LinuxModifier modifier;
  std::array<xcb_keysym_t, 4> keysyms;
};
constexpr std::array<FlagModifier, 3> kFlagModifiers = {{
    {keypress::kLinuxControl, {XK_Control_L, XK_Control_R}},
    {keypress::kLinuxAlt, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}},
    {keypress::kLinuxShift, {XK_Shift_L, XK_Shift_R}},
}};

constexpr bool inTheOneModifierOrder() {
  for (size_t i = 0; i < kFlagModifiers.size(); ++i) {
    if (kFlagModifiers[i].modifier != keypress::kModifierPressOrder[i]) return false;
  }
  return true;
}
static_assert(inTheOneModifierOrder(), "flags pressed in the order every backend uses");

// The key table's modifiers are the X modifier mask's bits.
static_assert(int{keypress::kLinuxShift} == int{XCB_MOD_MASK_SHIFT} &&
                  int{keypress::kLinuxLock} == int{XCB_MOD_MASK_LOCK} &&
                  int{keypress::kLinuxControl} == int{XCB_MOD_MASK_CONTROL} &&
                  int{keypress::kLinuxAlt} == int{XCB_MOD_MASK_1},
              "one modifier mask");

static_assert(kFlagModifiers.size() == keypress::kX11FlagKeyCount, "one key per flag");

// One run on the display, from its opening to its end: all that the run
// knows and holds.
struct XRun {
  XConnection connection;
  keypress::X11KeyboardMapping keymap;
  // The XKB key names, made and asked for only when the layout lacks a
  // keysym: most runs never need them, and every run clears its run object,
  // so the object is kept small.
  keypress::X11KeyPositions* keyNames;
  // The key each of kFlagModifiers presses; keycode 0 where the server has
  // none.
  keypress::X11FlagKey flagKeys[kFlagModifiers.size()];
  // Keys this run holds down, in the order it pressed them, and the run's
  // side of the process that releases what a run killed outright left
  // down, started before the run's first press (startGuardianOnce). Without
  // one the run posts nothing.
  keypress::RunKeys keys;
  // The keys down at the server, the user's included.
  keypress::X11KeysDown keysDown;
};

constexpr char kUnreachable[] =
    "cannot post events: the X display named by DISPLAY cannot be reached";
constexpr char kNoXTest[] =
    "cannot post events: the X display offers no XTEST extension";
constexpr char kBusy[] =
    "cannot post events: another run kept the X display busy for 2 seconds";
static_assert(keypress::kTurnWaitMs == 2000, "the busy line names the wait");

// Ends an opening that failed. Returns the line of a connection that stopped
// answering or broke, else `line`.
const char* abandonConnection(const XConnection& connection,
                              keypress::X11KeyboardMapping* keymap, const char* line) {
  const char* failure = connectionFailureLine(connection);
  if (keymap != nullptr) keypress::releaseKeyboardMapping(keymap);
  xcb_disconnect(connection.xcb);
  return failure != nullptr ? failure : line;
}

// Opens the display that DISPLAY names, checks for XTEST, reads the keymap
// and takes the run's turn. Returns null with the connection and keymap in
// `run`, or the line saying why not.
const char* openDisplayWithXTest(XRun* run) {
  int connectError = 0;
  XConnection connection = {keypress::connectWithinDeadline(&connectError),
                            keypress::Answer::kAnswered};
  xcb_connection_t* xcb = connection.xcb;
  if (xcb_connection_has_error(xcb) != 0) {
    xcb_disconnect(xcb);
    return keypress::lineForFailedOpen(connectError, kUnreachable);
  }
  // A server that goes away mid-run must end the run's requests quietly,
  // not kill the tool with SIGPIPE on the next write.
  signal(SIGPIPE, SIG_IGN);
  // The mappings and the turn's name are asked for with the XTEST check:
  // their answers share its round trip. XCB's own wait for the extension's
  // answer has no deadline, so it is read only once the keymap, asked after
  // it, has come within the deadline.
  xcb_prefetch_extension_data(xcb, &xcb_test_id);
  keypress::prefetchKeyEvents(xcb);
  const keypress::X11KeyboardMappingRequest keymapRequest = keypress::requestKeyboardMapping(xcb);
  const keypress::X11TurnRequest turnRequest = keypress::requestTurn(xcb);
  keypress::X11KeyboardMapping keymap;
  if (!keypress::receiveKeymap(&connection, keymapRequest, &keymap)) {
    return abandonConnection(connection, nullptr, kUnreachable);
  }
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(xcb, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) {
    return abandonConnection(connection, &keymap, kNoXTest);
  }
  keypress::selectKeyEvents(&connection, &run->keysDown);
  switch (keypress::takeTurn(&connection, turnRequest, &run->keysDown)) {
    case keypress::TurnOutcome::kTaken:
      break;
    case keypress::TurnOutcome::kBusy:
      return abandonConnection(connection, &keymap, kBusy);
    case keypress::TurnOutcome::kNoAnswer:
      return abandonConnection(connection, &keymap, kUnreachable);
  }
  keypress::confirmKeyEvents(&connection, &run->keysDown);
  run->connection = connection;
  run->keymap = keymap;
  return nullptr;
}

// The run, made before its source is asked for so that the opening's
// connection and keymap have a place to go. X follows no backend that
// passes a connection on.
void* openRun(keypress::CompositorConnection*, keypress::BackendRefusal* refusal) {
  // XCB itself is opened first: without it the display cannot be reached.
  // XKB's library waits until a key needs XKB's names (keycodeOf).
  refusal->line = keypress::loadXcbLibrary();
  if (refusal->line != nullptr) return nullptr;
  auto* run = static_cast<XRun*>(calloc(1, sizeof(XRun)));
  if (run == nullptr) {
    refusal->line = kUnreachable;
    return nullptr;
  }
  keypress::startRunKeys(&run->keys);  // no guardian until startGuardianOnce
  refusal->line = openDisplayWithXTest(run);
  if (refusal->line != nullptr) {
    free(run);
    return nullptr;
  }
  return run;
}

// Returns once the server has processed every request sent so far, so that
// a pause after a post is a pause at the server, not in a buffer. A broken
// connection answers at once, a silent one by its deadline; either way what
// was queued is flushed. After a key goes down (`afterPress`), no longer
// than the pause that follows, so that a slow server never keeps the key
// down past it (run_deadline.h): unanswered by then, the run goes on.
void waitUntilProcessed(XConnection* connection, GuardianNotes* guardian,
                        bool afterPress = false) {
  if (!isAnswering(*connection)) {
    xcb_flush(connection->xcb);
    return;
  }
  const unsigned int request = xcb_get_input_focus(connection->xcb).sequence;
  bool late = false;
  void* reply = afterPress ? keypress::awaitReplyWithin(connection, request,
                                                         keypress::kPressAnswerWaitMs, &late)
                           : awaitReply(connection, request);
  if (reply != nullptr) noteProcessed(guardian);
  free(reply);
}

// The guardian, before anything can go down: whether it runs. Without one
// nothing may be posted, not even the release of a user's modifier that
// comes before a press.
bool startGuardianOnce(XRun* run) {
  return keypress::guardedOnce(&run->keys, [run](GuardianNotes* guardian) {
    xcb_connection_t* xcb = run->connection.xcb;
    return keypress::startGuardian(guardian, xcb_get_file_descriptor(xcb),
                                   xcb_get_extension_data(xcb, &xcb_test_id)->major_opcode);
  });
}

void fakeInput(const XConnection& connection, uint8_t type, uint8_t detail) {
  xcb_test_fake_input(connection.xcb, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// The X verb of run_keys.h: one key transition through XTEST.
auto keyVerb(XRun* run) {
  return [run](uint32_t xKeycode, bool down) {
    fakeInput(run->connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
              static_cast<uint8_t>(xKeycode));
  };
}

// X's own: whether a key goes down for the flags or as the event's key is
// the plan's to say (`forFlags`, kept in the ledger, decides which flag
// keys a later step releases).
void pressKey(XRun* run, uint8_t xKeycode, bool forFlags) {
  // Once the server has failed to answer, nothing more goes down.
  if (!isAnswering(run->connection)) return;
  keypress::pressKey(&run->keys, xKeycode, forFlags, keyVerb(run));
}

// Every release goes through here, a user's modifier lifted for an event
// too.
void releaseKey(XRun* run, uint8_t xKeycode) {
  keypress::releaseKey(&run->keys, xKeycode, keyVerb(run));
}

void postKey(XRun* run, const LinuxEvent& event) {
  uint8_t keysDown[32];
  keypress::currentKeysDown(&run->connection, &run->keysDown,
                            event.keyDown ? 0 : keypress::kPressAnswerWaitMs, keysDown);
  const keypress::X11KeyboardState state = {&keysDown, &run->keymap.modifiersOf, &run->keys.held,
                                            &run->flagKeys};
  const keypress::LinuxKey* key = keypress::findLinuxKey(event.virtualKey);
  const bool isModifierKey = key != nullptr && key->modifier != keypress::kNoLinuxModifier;
  const keypress::X11KeyEvent keyEvent = {static_cast<uint8_t>(event.keyCode), event.keyDown,
                                          isModifierKey,
                                          keypress::linuxModifiersOfFlags(event.flags)};
  keypress::X11ModifierPlan plan;
  keypress::planKeyEvent(state, keyEvent, &plan);
  for (size_t i = 0; i < plan.count; ++i) {
    const keypress::X11Step& step = plan.steps[i];
    if (step.press) {
      pressKey(run, step.keycode, step.forFlags);
    } else if (!step.forFlags || keypress::isHeld(run->keys.held, step.keycode)) {
      // A flag key whose press was not sent (the server had stopped
      // answering) is not released either.
      releaseKey(run, step.keycode);
    }
  }
}

void clickWheel(XRun* run, int32_t lines, uint8_t positiveButton, uint8_t negativeButton) {
  XConnection* connection = &run->connection;
  const uint8_t button = lines > 0 ? positiveButton : negativeButton;
  const uint32_t clicks = keypress::wheelStepsFor(lines);
  if (clicks == 0) return;
  keypress::notePress(&run->keys.guardian, HeldKind::kButton, button);
  for (uint32_t i = 0; i < clicks && isAnswering(*connection); ++i) {
    if (i > 0 && i % kClicksPerRoundTrip == 0) waitUntilProcessed(connection, &run->keys.guardian);
    fakeInput(*connection, XCB_BUTTON_PRESS, button);
    fakeInput(*connection, XCB_BUTTON_RELEASE, button);
  }
  keypress::noteRelease(&run->keys.guardian, HeldKind::kButton, button);
}

// Whether posting `event` needs the guardian: every key event (its plan
// presses keys), and a scroll too long to go out in one write.
bool needsGuardian(const LinuxEvent& event) {
  return !event.isScroll ||
         keypress::wheelStepsFor(event.verticalLines) +
                 keypress::wheelStepsFor(event.horizontalLines) >
             kClicksInOneWrite;
}

// A wheel click is a line.
void postScroll(XRun* run, const LinuxEvent& event) {
  clickWheel(run, event.verticalLines, kButtonScrollUp, kButtonScrollDown);
  clickWheel(run, event.horizontalLines, kButtonScrollLeft, kButtonScrollRight);
}

// The flag keys, from the keymap.
bool startPosting(void* runPointer) {
  auto* run = static_cast<XRun*>(runPointer);
  for (size_t i = 0; i < kFlagModifiers.size(); ++i) {
    const FlagModifier& flag = kFlagModifiers[i];
    run->flagKeys[i] = {flag.modifier,
                        keypress::keycodeOfModifier(run->keymap, flag.modifier,
                                                    flag.keysyms.data(), flag.keysyms.size())};
  }
  return true;
}

uint8_t flagKeyOf(const XRun* run, uint8_t modifier) {
  for (const keypress::X11FlagKey& flag : run->flagKeys) {
    if (flag.modifier == modifier) return flag.keycode;
  }
  return 0;
}

// The server's key for `key`: the one that types its keysym, else the one
// in its place; 0 when the server has neither.
uint8_t keycodeOf(XRun* run, const keypress::LinuxKey& key) {
  if (key.modifier != keypress::kNoLinuxModifier) return flagKeyOf(run, key.modifier);
  const uint8_t typing = keypress::keycodeTyping(run->keymap, key.keysym);
  if (typing != 0) return typing;
  if (run->keyNames == nullptr) {
    run->keyNames = static_cast<keypress::X11KeyPositions*>(calloc(1, sizeof(keypress::X11KeyPositions)));
    if (run->keyNames == nullptr) return 0;
  }
  return keypress::keycodeNamed(&run->connection, run->keyNames, key.xkbName);
}

bool hasEveryFlagKey(const XRun* run) {
  for (const keypress::X11FlagKey& flag : run->flagKeys) {
    if (flag.keycode == 0) return false;
  }
  return true;
}

uint16_t keyCodeFor(void* runPointer, CGKeyCode virtualKey) {
  auto* run = static_cast<XRun*>(runPointer);
  const keypress::LinuxKey* key = keypress::findLinuxKey(virtualKey);
  if (key == nullptr) return 0;
  const uint8_t xKeycode = keycodeOf(run, *key);
  // A key the server has no key code for would be a different key, or none.
  // The flags come only after the event is made, so a server that lacks
  // any of the three modifier keys gets no key events at all rather than
  // a chord that silently lacks its modifier.
  if (xKeycode == 0 || xKeycode < run->keymap.minKeycode ||
      xKeycode > run->keymap.maxKeycode || !hasEveryFlagKey(run)) {
    return 0;
  }
  return xKeycode;
}

// Every click goes out with the next round trip.
bool prepareToScroll(void*) { return true; }

void post(void* runPointer, const LinuxEvent& event) {
  auto* run = static_cast<XRun*>(runPointer);
  if (!isAnswering(run->connection)) return;  // the run is over
  if (needsGuardian(event) && !startGuardianOnce(run)) return;
  if (event.isScroll) {
    postScroll(run, event);
  } else {
    postKey(run, event);
  }
  waitUntilProcessed(&run->connection, &run->keys.guardian, !event.isScroll && event.keyDown);
}

const char* end(void* runPointer) {
  auto* run = static_cast<XRun*>(runPointer);
  // No run ends with a key of its own down, whatever was posted. Every post
  // has already waited for the server, so only these releases need a wait.
  if (keypress::releaseEverything(&run->keys, keyVerb(run))) {
    waitUntilProcessed(&run->connection, &run->keys.guardian);
  }
  const char* failure = connectionFailureLine(run->connection);
  // A key that needed XKB's names, whose library could not be loaded, was
  // never made: the run posted nothing, and the line says why.
  if (failure == nullptr && run->keyNames != nullptr) failure = run->keyNames->libraryRefusal;
  if (failure == nullptr) failure = run->keys.noGuardian;
  const int socket = xcb_get_file_descriptor(run->connection.xcb);
  if (failure == nullptr) {
    keypress::noteStandDown(&run->keys.guardian);
  } else {
    keypress::handOverToGuardian(run->keys.guardian, socket);
  }
  keypress::releaseKeyboardMapping(&run->keymap);
  xcb_disconnect(run->connection.xcb);
  free(run->keyNames);
  free(run);
  return failure;
}

}  // namespace

namespace keypress {

const LinuxBackend kX11Backend = {
    openRun, startPosting, keyCodeFor, prepareToScroll, post, end, nullptr,
};

}  // namespace keypress
