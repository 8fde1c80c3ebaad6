// The X backend: the event services over an X display, through the XTEST
// extension, with the same promises as on macOS, so that the tool's own code
// runs here unchanged.
//
// X has no per-event modifier flags: the server derives modifier state from
// the keys that are down. So flags become real modifier key presses around
// the event that carries them, modifiers the event does not ask for are
// lifted before it, and the source remembers every key it put down so that
// none is left down when it is released. Keys and modifiers come from the
// server's own keymap, read at the start of the run (x11_keymap.h), and a
// run posts only in its turn (x11_turn.h). No wait for the server outlasts
// its deadline (x11_connection.h), and a guardian process releases what a
// run killed outright left down (x11_guardian.h).
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <X11/keysym.h>

#include <array>

#include "platform/event_services.h"
#include "platform/linux/backend.h"
#include "platform/linux/wheel_steps.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_guardian.h"
#include "platform/x11/x11_key_names.h"
#include "platform/x11/x11_key_table.h"
#include "platform/x11/x11_keymap.h"
#include "platform/x11/x11_turn.h"

namespace {

using keypress::awaitReply;
using keypress::connectionFailureLine;
using keypress::guardianNotePress;
using keypress::guardianNoteProcessed;
using keypress::guardianNoteRelease;
using keypress::HeldKind;
using keypress::isAnswering;

// Clicks sent between two round trips. The server must have read a batch
// before the next is sent, so the connection never holds more than a batch
// (18 KiB): a write into it never blocks, even when the server has stopped
// reading, and a run killed mid-write cannot leave half a request in it.
constexpr uint32_t kClicksPerRoundTrip = 256;

// The X pointer buttons of one wheel click in each direction.
constexpr uint8_t kButtonScrollUp = 4;
constexpr uint8_t kButtonScrollDown = 5;
constexpr uint8_t kButtonScrollLeft = 6;
constexpr uint8_t kButtonScrollRight = 7;

// The modifiers flags can ask for, in the order they are pressed (they are
// released in the reverse order), each with the keysyms of the keys that may
// stand for it, the preferred first.
struct FlagModifier {
  keypress::X11Modifier modifier;
  std::array<xcb_keysym_t, 4> keysyms;
};
constexpr std::array<FlagModifier, 3> kFlagModifiers = {{
    {keypress::kX11Shift, {XK_Shift_L, XK_Shift_R}},
    {keypress::kX11Control, {XK_Control_L, XK_Control_R}},
    {keypress::kX11Alt, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}},
}};

// Lock is a latched state, not a key held: Caps Lock stays as the user set it.
constexpr uint8_t kLockMask = 1u << 1;

struct XSource {
  xcb_connection_t* connection;
  keypress::X11Keymap keymap;
  keypress::X11KeyNames keyNames;  // asked for only when a keysym is missing
  // The key each of kFlagModifiers presses; 0 where the server has none.
  uint8_t flagKeys[kFlagModifiers.size()];
  // Keys this run holds down, in the order it pressed them; a key code is
  // held at most once, so 256 places always suffice.
  uint8_t held[256];
  bool heldForFlags[256];  // pressed only because an event's flags asked
  size_t heldCount;
};

struct XEvent {
  XSource* source;
  bool isScroll;
  uint8_t xKeycode;
  bool keyDown;
  bool isModifierKey;  // Command, Shift, Option or Control itself
  int32_t verticalLines;    // positive: up
  int32_t horizontalLines;  // positive: left
  CGEventFlags flags;
};

XSource* toSource(CGEventSourceRef source) {
  return reinterpret_cast<XSource*>(source);
}

XEvent* toEvent(CGEventRef event) { return reinterpret_cast<XEvent*>(event); }

constexpr char kUnreachable[] =
    "cannot post events: the X display named by DISPLAY cannot be reached";
constexpr char kNoXTest[] =
    "cannot post events: the X display offers no XTEST extension";
constexpr char kBusy[] =
    "cannot post events: another run kept the X display busy for 2 seconds";
static_assert(keypress::kTurnWaitMs == 2000, "the busy line names the wait");

// Ends an opening that failed. Returns the line of a connection that stopped
// answering or broke, else `line`.
const char* abandonConnection(xcb_connection_t* connection,
                              keypress::X11Keymap* keymap, const char* line) {
  const char* failure = connectionFailureLine(connection);
  if (keymap != nullptr) keypress::releaseKeymap(keymap);
  xcb_disconnect(connection);
  return failure != nullptr ? failure : line;
}

// Opens the display that DISPLAY names, checks for XTEST, reads the keymap
// and takes the run's turn. Returns null with the connection and keymap in
// `source`, or the line saying why not.
const char* openDisplayWithXTest(XSource* source) {
  xcb_connection_t* connection = keypress::connectWithinDeadline();
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return kUnreachable;
  }
  // A server that goes away mid-run must end the run's requests quietly,
  // not kill the tool with SIGPIPE on the next write.
  signal(SIGPIPE, SIG_IGN);
  // The mappings and the turn's name are asked for with the XTEST check:
  // their answers share its round trip. XCB's own wait for the extension's
  // answer has no deadline, so it is read only once the keymap, asked after
  // it, has come within the deadline.
  xcb_prefetch_extension_data(connection, &xcb_test_id);
  const keypress::X11KeymapRequest keymapRequest =
      keypress::requestKeymap(connection);
  const keypress::X11TurnRequest turnRequest = keypress::requestTurn(connection);
  keypress::X11Keymap keymap;
  if (!keypress::receiveKeymap(connection, keymapRequest, &keymap)) {
    return abandonConnection(connection, nullptr, kUnreachable);
  }
  const xcb_query_extension_reply_t* xtest =
      xcb_get_extension_data(connection, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) {
    return abandonConnection(connection, &keymap, kNoXTest);
  }
  switch (keypress::takeTurn(connection, turnRequest)) {
    case keypress::TurnOutcome::kTaken:
      break;
    case keypress::TurnOutcome::kBusy:
      return abandonConnection(connection, &keymap, kBusy);
    case keypress::TurnOutcome::kNoAnswer:
      return abandonConnection(connection, &keymap, kUnreachable);
  }
  source->connection = connection;
  source->keymap = keymap;
  return nullptr;
}

// The run: the source, made before it is asked for so that the permission
// query's connection and keymap have a place to go.
void* openRun(const char** refusal) {
  auto* source = static_cast<XSource*>(calloc(1, sizeof(XSource)));
  if (source == nullptr) {
    *refusal = kUnreachable;
    return nullptr;
  }
  *refusal = openDisplayWithXTest(source);
  if (*refusal != nullptr) {
    free(source);
    return nullptr;
  }
  return source;
}

// Returns once the server has processed every request sent so far, so that
// a pause after a post is a pause at the server, not in a buffer. A broken
// connection answers at once, a silent one by its deadline; either way what
// was queued is flushed.
void waitUntilProcessed(xcb_connection_t* connection) {
  if (!isAnswering(connection)) {
    xcb_flush(connection);
    return;
  }
  void* reply = awaitReply(connection, xcb_get_input_focus(connection).sequence);
  if (reply != nullptr) guardianNoteProcessed();
  free(reply);
}

void fakeInput(xcb_connection_t* connection, uint8_t type, uint8_t detail) {
  xcb_test_fake_input(connection, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0,
                      0, 0);
}

bool isHeld(const XSource* source, uint8_t xKeycode) {
  for (size_t i = 0; i < source->heldCount; ++i) {
    if (source->held[i] == xKeycode) return true;
  }
  return false;
}

void pressKey(XSource* source, uint8_t xKeycode, bool forFlags) {
  // Once the server has failed to answer, nothing more goes down.
  if (!isAnswering(source->connection)) return;
  guardianNotePress(HeldKind::kKey, xKeycode);
  fakeInput(source->connection, XCB_KEY_PRESS, xKeycode);
  if (isHeld(source, xKeycode)) return;  // a repeat: still held once
  source->held[source->heldCount] = xKeycode;
  source->heldForFlags[source->heldCount] = forFlags;
  ++source->heldCount;
}

// Every release goes through here, a user's modifier lifted for an event
// too: the guardian hears "up" once the server has processed it, and a key
// it never heard go down is nothing to it.
void releaseKey(XSource* source, uint8_t xKeycode) {
  fakeInput(source->connection, XCB_KEY_RELEASE, xKeycode);
  guardianNoteRelease(HeldKind::kKey, xKeycode);
  size_t kept = 0;
  for (size_t i = 0; i < source->heldCount; ++i) {
    if (source->held[i] == xKeycode) continue;
    source->held[kept] = source->held[i];
    source->heldForFlags[kept] = source->heldForFlags[i];
    ++kept;
  }
  source->heldCount = kept;
}

// The server's view of which keys are down, the user's own included; all up
// when the server cannot answer.
void queryKeysDown(xcb_connection_t* connection, uint8_t (&keysDown)[32]) {
  auto* keymap = static_cast<xcb_query_keymap_reply_t*>(
      awaitReply(connection, xcb_query_keymap(connection).sequence));
  for (size_t i = 0; i < 32; ++i) {
    keysDown[i] = keymap != nullptr ? keymap->keys[i] : 0;
  }
  free(keymap);
}

// Lifts every modifier key that is down, the user's included, whose
// modifiers `event` does not ask for, so that it arrives with exactly its
// own. A user's key lifted here is never pressed again: putting it back
// down is how a key gets left stuck when the user lets go meanwhile.
void liftUnwantedModifiers(XSource* source, const XEvent* event,
                           uint8_t wanted, uint8_t (&keysDown)[32]) {
  const uint8_t(&modifiersOf)[256] = source->keymap.modifiersOf;
  const uint8_t unwanted = static_cast<uint8_t>(~wanted & ~kLockMask);
  uint8_t stillDown[32];
  memcpy(stillDown, keysDown, sizeof stillDown);
  keypress::forEachKeyDown(keysDown, [&](int keycode) {
    if (keycode == event->xKeycode || (modifiersOf[keycode] & unwanted) == 0) {
      return;
    }
    releaseKey(source, static_cast<uint8_t>(keycode));
    stillDown[keycode / 8] &= static_cast<uint8_t>(~(1u << (keycode % 8)));
  });
  memcpy(keysDown, stillDown, sizeof stillDown);
}

// Presses the key of each asked-for modifier that is not yet in effect. One
// already in effect is left alone, whoever holds it; the event's own key
// needs no extra press when it is the modifier (Control down flagged
// Command is simply Control going down).
void pressWantedModifiers(XSource* source, const XEvent* event,
                          uint8_t wanted, const uint8_t (&keysDown)[32]) {
  uint8_t inEffect = keypress::modifiersInEffect(source->keymap, keysDown);
  if (event->keyDown) inEffect |= source->keymap.modifiersOf[event->xKeycode];
  for (size_t i = 0; i < kFlagModifiers.size(); ++i) {
    const uint8_t modifier = kFlagModifiers[i].modifier;
    if ((wanted & modifier) != 0 && (inEffect & modifier) == 0) {
      pressKey(source, source->flagKeys[i], true);
    }
  }
}

// Releases, newest first, the modifier keys that flags pressed. They are
// never pressed again on their own: a later flagged event presses what it
// needs.
void releaseFlagKeys(XSource* source) {
  for (size_t i = source->heldCount; i > 0; --i) {
    if (source->heldForFlags[i - 1]) releaseKey(source, source->held[i - 1]);
  }
}

// Returns whether anything was still held, and so released.
bool releaseEverythingHeld(XSource* source) {
  const bool anyHeld = source->heldCount > 0;
  while (source->heldCount > 0) {
    releaseKey(source, source->held[source->heldCount - 1]);
  }
  return anyHeld;
}

// Whether the event's own transition is posted. A modifier key already in
// effect when it is to go down is left to whoever holds it, and so is its
// going up: the run releases only what it pressed.
bool ownTransitionNeeded(const XSource* source, const XEvent* event,
                         const uint8_t (&keysDown)[32]) {
  if (!event->isModifierKey) return true;
  const uint8_t own = source->keymap.modifiersOf[event->xKeycode];
  if (!event->keyDown) return isHeld(source, event->xKeycode);
  return (keypress::modifiersInEffect(source->keymap, keysDown) & own) != own;
}

void postKey(XSource* source, const XEvent* event) {
  uint8_t keysDown[32];
  queryKeysDown(source->connection, keysDown);
  const uint8_t wanted = keypress::x11ModifiersOfFlags(event->flags);
  liftUnwantedModifiers(source, event, wanted, keysDown);
  const bool ownNeeded = ownTransitionNeeded(source, event, keysDown);
  pressWantedModifiers(source, event, wanted, keysDown);
  if (event->keyDown) {
    if (ownNeeded) pressKey(source, event->xKeycode, false);
  } else {
    if (ownNeeded) releaseKey(source, event->xKeycode);
    releaseFlagKeys(source);
  }
}

void clickWheel(xcb_connection_t* connection, int32_t lines,
                uint8_t positiveButton, uint8_t negativeButton) {
  const uint8_t button = lines > 0 ? positiveButton : negativeButton;
  const uint32_t clicks = keypress::wheelStepsFor(lines);
  if (clicks == 0) return;
  guardianNotePress(HeldKind::kButton, button);
  for (uint32_t i = 0; i < clicks && isAnswering(connection); ++i) {
    if (i > 0 && i % kClicksPerRoundTrip == 0) waitUntilProcessed(connection);
    fakeInput(connection, XCB_BUTTON_PRESS, button);
    fakeInput(connection, XCB_BUTTON_RELEASE, button);
  }
  guardianNoteRelease(HeldKind::kButton, button);
}

void postScroll(XSource* source, const XEvent* event) {
  clickWheel(source->connection, event->verticalLines, kButtonScrollUp,
             kButtonScrollDown);
  clickWheel(source->connection, event->horizontalLines, kButtonScrollLeft,
             kButtonScrollRight);
}

XEvent* newEvent(XSource* source) {
  auto* event = static_cast<XEvent*>(calloc(1, sizeof(XEvent)));
  if (event == nullptr) return nullptr;
  event->source = source;
  return event;
}

CGEventSourceRef createSource(void* run) {
  auto* source = static_cast<XSource*>(run);
  xcb_connection_t* connection = source->connection;
  for (size_t i = 0; i < kFlagModifiers.size(); ++i) {
    const FlagModifier& flag = kFlagModifiers[i];
    source->flagKeys[i] = keypress::keycodeOfModifier(
        source->keymap, flag.modifier, flag.keysyms.data(),
        flag.keysyms.size());
  }
  keypress::startGuardian(
      xcb_get_file_descriptor(connection),
      xcb_get_extension_data(connection, &xcb_test_id)->major_opcode);
  return reinterpret_cast<CGEventSourceRef>(source);
}

uint8_t flagKeyOf(const XSource* source, keypress::X11Modifier modifier) {
  for (size_t i = 0; i < kFlagModifiers.size(); ++i) {
    if (kFlagModifiers[i].modifier == modifier) return source->flagKeys[i];
  }
  return 0;
}

// The server's key for `key`: the one that types its keysym, else the one
// in its place; 0 when the server has neither.
uint8_t keycodeOf(XSource* source, const keypress::X11Key& key) {
  if (key.modifier != keypress::kX11NoModifier) {
    return flagKeyOf(source, key.modifier);
  }
  const uint8_t typing = keypress::keycodeTyping(source->keymap, key.keysym);
  if (typing != 0) return typing;
  return keypress::keycodeNamed(source->connection, &source->keyNames,
                                key.xkbName);
}

bool hasEveryFlagKey(const XSource* source) {
  for (uint8_t keycode : source->flagKeys) {
    if (keycode == 0) return false;
  }
  return true;
}

CGEventRef createKeyboardEvent(CGEventSourceRef sourceRef,
                               CGKeyCode virtualKey, bool keyDown) {
  XSource* source = toSource(sourceRef);
  const keypress::X11Key* key = keypress::findX11Key(virtualKey);
  if (key == nullptr) return nullptr;
  const uint8_t xKeycode = keycodeOf(source, *key);
  // A key the server has no key code for would be a different key, or none.
  // The flags come only after the event is made, so a server that lacks
  // any of the three modifier keys gets no key events at all rather than
  // a chord that silently lacks its modifier.
  if (xKeycode == 0 || xKeycode < source->keymap.minKeycode ||
      xKeycode > source->keymap.maxKeycode || !hasEveryFlagKey(source)) {
    return nullptr;
  }
  XEvent* event = newEvent(source);
  if (event == nullptr) return nullptr;
  event->xKeycode = xKeycode;
  event->keyDown = keyDown;
  event->isModifierKey = key->modifier != keypress::kX11NoModifier;
  return reinterpret_cast<CGEventRef>(event);
}

// A wheel click is a line.
CGEventRef createScrollEvent(CGEventSourceRef source, int32_t verticalLines,
                             int32_t horizontalLines) {
  XEvent* event = newEvent(toSource(source));
  if (event == nullptr) return nullptr;
  event->isScroll = true;
  event->verticalLines = verticalLines;
  event->horizontalLines = horizontalLines;
  return reinterpret_cast<CGEventRef>(event);
}

void setFlags(CGEventRef event, CGEventFlags flags) {
  toEvent(event)->flags = flags;
}

void post(CGEventRef eventRef) {
  const XEvent* event = toEvent(eventRef);
  XSource* source = event->source;
  if (!isAnswering(source->connection)) return;  // the run is over
  if (event->isScroll) {
    postScroll(source, event);
  } else {
    postKey(source, event);
  }
  waitUntilProcessed(source->connection);
}

void releaseEvent(CGEventRef event) { free(event); }

const char* releaseSource(CGEventSourceRef sourceRef) {
  XSource* source = toSource(sourceRef);
  // No run ends with a key of its own down, whatever was posted. Every post
  // has already waited for the server, so only these releases need a wait.
  xcb_connection_t* connection = source->connection;
  if (releaseEverythingHeld(source)) waitUntilProcessed(connection);
  const char* failure = connectionFailureLine(connection);
  if (failure == nullptr) {
    keypress::guardianStandDown();
  } else {
    keypress::handOverToGuardian(xcb_get_file_descriptor(connection));
  }
  keypress::releaseKeymap(&source->keymap);
  xcb_disconnect(connection);
  free(source);
  return failure;
}

}  // namespace

namespace keypress {

const LinuxBackend kX11Backend = {
    openRun,  createSource, createKeyboardEvent, createScrollEvent,
    setFlags, post,         releaseEvent,        releaseSource,
};

}  // namespace keypress
