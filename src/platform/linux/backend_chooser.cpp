// The event services on Linux, and the choice of the run's backend: one
// binary reaches every kind of desktop. The permission query picks the
// backend from the session the tool was started in, opens it, and every
// later call goes to that backend alone.
//
// A Wayland session gets its own backends (the virtual devices, KWin's fake
// input, then GNOME's remote-desktop interface) even when it also offers an
// X display:
// XTEST events reach only the X clients of such a session, so posting there
// and exiting 0 would report a success that did not happen.
// Reaching X windows on purpose is a matter of running with WAYLAND_DISPLAY
// unset.
//
// Runs that meet on one Wayland display take turns (display_turn.h): the
// chooser takes the run's turn before its first post, whichever backend
// posts, and gives it back once the backend has ended the run.
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>

#include "platform/event_services.h"
#include "platform/linux/backend.h"
#include "platform/linux/display_turn.h"

namespace {

constexpr char kNoSession[] =
    "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY is "
    "set)";

using keypress::LinuxEvent;

// Everything the chooser keeps of the run: one run per process, so one of
// these, reached from the platform calls alone.
struct ChosenRun {
  // The run's backend and what it opened; the source, once made, is the run
  // itself to the tool.
  const keypress::LinuxBackend* backend;
  void* opened;
  bool sourceMade;
  // Why no backend opened, and why the run failed once its source is
  // released.
  const char* refusal;
  const char* failure;
  // Whether the run asked for its turn on the display, and why it did not
  // get it (null once it did).
  bool turnAsked;
  const char* turnRefusal;
};

ChosenRun gChosen = {nullptr, nullptr, false, kNoSession, nullptr, false, nullptr};

bool isSet(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != '\0';
}

// The backends that may reach each kind of session, in the order they are
// tried: the first that opens wins. The Wayland backend passes its
// connection and its scan of the compositor's globals on to KDE's, which
// closes it when it passes on in turn: a run connects and scans once.
constexpr const keypress::LinuxBackend* kWaylandSession[] = {
    &keypress::kWaylandBackend,
    &keypress::kKdeBackend,
    &keypress::kGnomeBackend,
};
constexpr const keypress::LinuxBackend* kXSession[] = {
    &keypress::kX11Backend,
};

struct SessionBackends {
  const keypress::LinuxBackend* const* first;
  size_t count;
};

template <size_t count>
constexpr SessionBackends listOf(const keypress::LinuxBackend* const (&list)[count]) {
  return {list, count};
}

SessionBackends backendsOfThisSession() {
  if (isSet("WAYLAND_DISPLAY")) return listOf(kWaylandSession);
  if (isSet("DISPLAY")) return listOf(kXSession);
  return {nullptr, 0};
}

// Opens the first backend of the session's list that can post, and makes it
// the run's. Otherwise the refusal is the line of the backend that found
// its desktop and was refused there, or else the first backend's line. A
// backend that passes the session on may leave its connection to the next.
bool openFirstThatPosts(SessionBackends candidates) {
  const char* line = kNoSession;
  keypress::CompositorConnection* passedOn = nullptr;
  for (size_t i = 0; i < candidates.count; ++i) {
    keypress::BackendRefusal refusal = {kNoSession, false, nullptr};
    void* run = candidates.first[i]->open(passedOn, &refusal);
    if (run != nullptr) {
      gChosen.backend = candidates.first[i];
      gChosen.opened = run;
      return true;
    }
    passedOn = refusal.passedOn;
    if (i == 0 || !refusal.tryNext) line = refusal.line;
    if (!refusal.tryNext) break;
  }
  gChosen.refusal = line;
  return false;
}

bool isTheSource(CFTypeRef object) { return gChosen.sourceMade && object == gChosen.opened; }

// Whether the run may post: it has the turn of its Wayland display, or its
// backend takes a turn of its own. Taken as the first event is made, once
// the backend has readied what it needs (its device, the user's keymap), so
// that a turn lasts only as long as the posts, and before any signal is held
// for the chord, so that a run ended while it waits ends at once.
bool hasItsTurn() {
  if (gChosen.backend->desktopName == nullptr) return true;
  if (!gChosen.turnAsked) {
    gChosen.turnAsked = true;
    gChosen.turnRefusal = keypress::takeDisplayTurn(gChosen.backend->desktopName);
  }
  return gChosen.turnRefusal == nullptr;
}

LinuxEvent* newEvent() {
  return static_cast<LinuxEvent*>(calloc(1, sizeof(LinuxEvent)));
}

LinuxEvent* toEvent(CGEventRef event) {
  return reinterpret_cast<LinuxEvent*>(event);
}

}  // namespace

namespace keypress {

const char* eventAccessRefusal() { return gChosen.refusal; }

const char* eventRunFailure() { return gChosen.failure; }

}  // namespace keypress

extern "C" {

bool CGPreflightPostEventAccess(void) {
  if (gChosen.backend != nullptr) return true;
  return openFirstThatPosts(backendsOfThisSession());
}

// One source per run, and the run is it.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID) {
  if (!CGPreflightPostEventAccess() || gChosen.sourceMade || gChosen.opened == nullptr) {
    return nullptr;
  }
  if (!gChosen.backend->startPosting(gChosen.opened)) return nullptr;
  gChosen.sourceMade = true;
  return static_cast<CGEventSourceRef>(gChosen.opened);
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source,
                                      CGKeyCode virtualKey, bool keyDown) {
  if (source == nullptr || !isTheSource(source)) return nullptr;
  const uint16_t keyCode = gChosen.backend->keyCodeFor(gChosen.opened, virtualKey);
  if (keyCode == 0 || !hasItsTurn()) return nullptr;
  LinuxEvent* event = newEvent();
  if (event == nullptr) return nullptr;
  event->virtualKey = virtualKey;
  event->keyCode = keyCode;
  event->keyDown = keyDown;
  return reinterpret_cast<CGEventRef>(event);
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source,
                                         CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1,
                                         ...) {
  // Lines only, and one to three wheels: the third (depth) has no
  // counterpart here and is ignored.
  if (source == nullptr || !isTheSource(source) ||
      units != kCGScrollEventUnitLine || wheelCount < 1 || wheelCount > 3) {
    return nullptr;
  }
  int32_t wheel2 = 0;
  if (wheelCount >= 2) {
    va_list more;
    va_start(more, wheel1);
    wheel2 = va_arg(more, int32_t);
    va_end(more);
  }
  if (!gChosen.backend->prepareToScroll(gChosen.opened) || !hasItsTurn()) return nullptr;
  LinuxEvent* event = newEvent();
  if (event == nullptr) return nullptr;
  event->isScroll = true;
  event->verticalLines = wheel1;
  event->horizontalLines = wheel2;
  return reinterpret_cast<CGEventRef>(event);
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  if (event != nullptr) toEvent(event)->flags = flags;
}

void CGEventPost(CGEventTapLocation, CGEventRef event) {
  if (event != nullptr && gChosen.sourceMade) {
    gChosen.backend->post(gChosen.opened, *toEvent(event));
  }
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr) return;
  if (!isTheSource(object)) {
    free(const_cast<void*>(object));
    return;
  }
  gChosen.sourceMade = false;
  void* run = gChosen.opened;
  gChosen.opened = nullptr;
  const char* failure = gChosen.backend->end(run);
  keypress::giveBackDisplayTurn();
  if (gChosen.turnRefusal != nullptr) failure = gChosen.turnRefusal;
  if (failure != nullptr) gChosen.failure = failure;
}

}  // extern "C"
