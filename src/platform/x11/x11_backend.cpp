// The X backend: the event services over an X display, through the XTEST
// extension, with the same promises as on macOS, so that the tool's own code
// runs here unchanged.
//
// X has no per-event modifier flags: the server derives modifier state from
// the keys that are down. So flags become real modifier key presses around
// the event that carries them, and the source remembers every key it put
// down so that none is left down when it is released.
#include <signal.h>
#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>

#include "platform/event_services.h"
#include "platform/linux/backend.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_guardian.h"
#include "platform/x11/x11_key_positions.h"

namespace {

using keypress::awaitReply;
using keypress::connectionFailureLine;
using keypress::connectWithinDeadline;
using keypress::guardianNotePress;
using keypress::guardianNoteProcessed;
using keypress::guardianNoteRelease;
using keypress::HeldKind;
using keypress::isAnswering;

enum class ObjectKind : uint8_t { kSource = 1, kEvent };

// A huge scroll amount must not flood the server: at most this many wheel
// clicks are sent for one axis of one event.
constexpr uint32_t kMaxClicksPerAxis = 10000;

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

struct FlagKey {
  CGEventFlags flag;
  uint8_t xKeycode;
};

// The order in which flag modifiers are pressed; they are released in the
// reverse order.
constexpr std::array<FlagKey, 4> kFlagKeys = {{
    {kCGEventFlagMaskShift, keypress::kXKeycodeShift},
    {kCGEventFlagMaskControl, keypress::kXKeycodeControl},
    {kCGEventFlagMaskAlternate, keypress::kXKeycodeAlt},
    {kCGEventFlagMaskCommand, keypress::kXKeycodeSuper},
}};

// The connection the permission query opened, kept for the source so that
// one run connects once.
xcb_connection_t* gPendingConnection = nullptr;

struct XSource {
  ObjectKind kind;
  xcb_connection_t* connection;
  uint8_t minKeycode;
  uint8_t maxKeycode;
  // Keys this run holds down, in the order it pressed them; a key code is
  // held at most once, so 256 places always suffice.
  uint8_t held[256];
  bool heldForFlags[256];  // pressed only because an event's flags asked
  size_t heldCount;
};

struct XEvent {
  ObjectKind kind;
  XSource* source;
  bool isScroll;
  uint8_t xKeycode;
  bool keyDown;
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

// Opens the display that DISPLAY names and checks for XTEST. Returns null
// with the connection pending for the source, or the line saying why not.
const char* openDisplayWithXTest() {
  if (gPendingConnection != nullptr) return nullptr;
  xcb_connection_t* connection = connectWithinDeadline();
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return kUnreachable;
  }
  // The extension query is asked ahead and its answer awaited within the
  // deadline, behind a round trip of our own: XCB's own wait for it has
  // none.
  xcb_prefetch_extension_data(connection, &xcb_test_id);
  free(awaitReply(connection, xcb_get_input_focus(connection).sequence));
  if (const char* failure = connectionFailureLine(connection)) {
    xcb_disconnect(connection);
    return failure;
  }
  const xcb_query_extension_reply_t* xtest =
      xcb_get_extension_data(connection, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) {
    xcb_disconnect(connection);
    return kNoXTest;
  }
  // A server that goes away mid-run must end the run's requests quietly,
  // not kill the tool with SIGPIPE on the next write.
  signal(SIGPIPE, SIG_IGN);
  gPendingConnection = connection;
  return nullptr;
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

bool isFlagKeyNeeded(const XSource* source,
                     const XEvent* event, const FlagKey& flagKey) {
  return (event->flags & flagKey.flag) != 0 &&
         flagKey.xKeycode != event->xKeycode &&
         !isHeld(source, flagKey.xKeycode);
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

// Presses the modifier keys of the event's flags that are not down yet. The
// event's own key needs no extra press: Command down flagged Command is
// simply Super going down. A modifier the user already holds is left alone:
// pressing it again and then releasing it would lift the user's own key.
void pressFlagKeys(XSource* source, const XEvent* event) {
  bool anyNeeded = false;
  for (const FlagKey& flagKey : kFlagKeys) {
    anyNeeded = anyNeeded || isFlagKeyNeeded(source, event, flagKey);
  }
  if (!anyNeeded) return;  // no round trip for unflagged events
  uint8_t keysDown[32];
  queryKeysDown(source->connection, keysDown);
  for (const FlagKey& flagKey : kFlagKeys) {
    const uint8_t code = flagKey.xKeycode;
    const bool downAtServer = (keysDown[code / 8] >> (code % 8)) & 1;
    if (isFlagKeyNeeded(source, event, flagKey) && !downAtServer) {
      pressKey(source, code, true);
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

void postKey(XSource* source, const XEvent* event) {
  pressFlagKeys(source, event);
  if (event->keyDown) {
    pressKey(source, event->xKeycode, false);
  } else {
    releaseKey(source, event->xKeycode);
    releaseFlagKeys(source);
  }
}

uint32_t clicksFor(int32_t lines) {
  // In unsigned arithmetic, so that the most negative amount has a size too.
  const uint32_t magnitude = lines < 0 ? 0u - static_cast<uint32_t>(lines)
                                       : static_cast<uint32_t>(lines);
  return magnitude < kMaxClicksPerAxis ? magnitude : kMaxClicksPerAxis;
}

void clickWheel(xcb_connection_t* connection, int32_t lines,
                uint8_t positiveButton, uint8_t negativeButton) {
  const uint8_t button = lines > 0 ? positiveButton : negativeButton;
  const uint32_t clicks = clicksFor(lines);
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
  event->kind = ObjectKind::kEvent;
  event->source = source;
  return event;
}

CGEventSourceRef createSource() {
  xcb_connection_t* connection = gPendingConnection;
  if (connection == nullptr) return nullptr;
  auto* source = static_cast<XSource*>(calloc(1, sizeof(XSource)));
  if (source == nullptr) return nullptr;  // the connection stays pending
  gPendingConnection = nullptr;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  source->kind = ObjectKind::kSource;
  source->connection = connection;
  source->minKeycode = setup->min_keycode;
  source->maxKeycode = setup->max_keycode;
  keypress::startGuardian(xcb_get_file_descriptor(connection),
                xcb_get_extension_data(connection, &xcb_test_id)->major_opcode);
  return reinterpret_cast<CGEventSourceRef>(source);
}

CGEventRef createKeyboardEvent(CGEventSourceRef sourceRef,
                               CGKeyCode virtualKey, bool keyDown) {
  XSource* source = toSource(sourceRef);
  const uint8_t xKeycode = keypress::findXKeycode(virtualKey);
  // A key the server has no key code for would be a different key, or none.
  if (xKeycode == 0 || xKeycode < source->minKeycode ||
      xKeycode > source->maxKeycode) {
    return nullptr;
  }
  XEvent* event = newEvent(source);
  if (event == nullptr) return nullptr;
  event->xKeycode = xKeycode;
  event->keyDown = keyDown;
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

void release(CFTypeRef object) {
  // Both kinds of object begin with their kind.
  const ObjectKind kind = *static_cast<const ObjectKind*>(object);
  if (kind == ObjectKind::kEvent) {
    free(const_cast<void*>(object));
    return;
  }
  auto* source =
      static_cast<XSource*>(const_cast<void*>(object));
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
  xcb_disconnect(connection);
  free(source);
  // The run's status must say whether its events reached the server, but a
  // post returns nothing and the tool's own code cannot tell one platform
  // from another. Every action's last platform call is the release of its
  // source, and nothing is posted after it; so a run whose connection broke
  // or stopped answering ends here, once everything is released as far as
  // the server still listens, with its one line and status 1.
  if (failure != nullptr) keypress::endRunWithLine(failure);
}

}  // namespace

namespace keypress {

const LinuxBackend kX11Backend = {
    openDisplayWithXTest, createSource, createKeyboardEvent,
    createScrollEvent,    setFlags,     post,
    release,
};

}  // namespace keypress
