// The GNOME backend: the event services over mutter's remote-desktop
// interface (org.gnome.Mutter.RemoteDesktop) on the user's session bus,
// which GNOME on Wayland offers to the user's own processes with no dialog.
// While the run's session is open, GNOME shows its remote-access indicator.
//
// A key is posted by the keysym it types on a US keyboard (the name's
// meaning): mutter presses the key that types that keysym in the user's
// own layout, so "v" is the key marked V under dvorak too. Mutter keeps
// one modifier state for the seat, shared by every keyboard on it, so the
// flags of an event are made by pressing modifier keys of the session's
// own (Control for Command and Control, Shift, Alt) before the key, and
// they stay down until an event no longer asks for them or the run ends.
// The user's own held modifiers are in that shared state too, and the
// interface has no way to lift them.
//
// Every call returns once mutter has answered it, which it does once its
// input thread has the event; the thread hands it to the window right after,
// so the 15 ms pauses are pauses at the compositor. A bus or compositor that stops answering or
// goes away mid-run makes the run end with status 1 and one line, kept
// until the source is released. Mutter ends a session whose bus connection
// closes, letting go of every key its devices hold: a run killed outright
// leaves nothing down.
#include <stdlib.h>

#include "base/clock.h"
#include "platform/event_services.h"
#include "platform/gnome/mutter_remote_desktop.h"
#include "platform/gnome/sd_bus_library.h"
#include "platform/linux/backend.h"
#include "platform/linux/held_keys.h"
#include "platform/linux/linux_keys.h"
#include "platform/linux/modifier_order.h"
#include "platform/linux/run_keys.h"
#include "platform/linux/wheel_steps.h"

namespace {

using keypress::LinuxEvent;
using keypress::Answer;
using keypress::MutterRefusal;

constexpr char kNoLibrary[] =
    "cannot post events: the D-Bus client library (libsystemd.so.0) cannot "
    "be loaded";
constexpr char kBusSilent[] =
    "cannot post events: the session bus stopped answering";
constexpr char kSessionRefused[] =
    "cannot post events: GNOME refused a remote-desktop session (it refuses "
    "them while the screen is locked)";
constexpr char kStartRefused[] =
    "cannot post events: GNOME would not start the remote-desktop session";
constexpr char kSilent[] = "cannot post events: GNOME stopped answering";
constexpr char kLost[] =
    "cannot post events: the remote-desktop session with GNOME was lost";
// The line when this backend passes on: written only were it the first of
// its list (in a Wayland session the Wayland backend's line stands).
constexpr char kNotReached[] =
    "cannot post events: GNOME's remote-desktop interface is not on the "
    "session bus";

// Room for the session's object path: mutter's are
// /org/gnome/Mutter/RemoteDesktop/Session/u<n>.
constexpr size_t kMaxPath = 128;

struct GnomeRun {
  keypress::SdBus* bus;
  char session[kMaxPath];
  // Keysyms down, in press order; never a guardian: mutter lets go of a
  // gone connection's keys itself.
  keypress::RunKeys keys;
  Answer failure;  // the first call that did not get its answer
  // The wheel's calls, answered as they come: as long-lived as the bus.
  keypress::WheelCalls wheel;
};

const char* lineFor(Answer answer) { return answer == Answer::kOutOfTime ? kSilent : kLost; }

// ---------------------------------------------------------------------------
// Keys down.

// The GNOME verb of run_keys.h: one key transition, unless a call failed
// before: nothing is sent after a failure (and nothing is waited for, so
// what the ledger says then is never read).
auto keyVerb(GnomeRun* run) {
  return [run](uint32_t keysym, bool down) {
    if (run->failure != Answer::kAnswered) return;
    run->failure = keypress::notifyKeysym(run->bus, run->session, keysym, down);
  };
}

void sendKey(GnomeRun* run, uint32_t keysym, bool down) {
  if (down) {
    keypress::pressKey(&run->keys, keysym, false, keyVerb(run));
  } else {
    keypress::releaseKey(&run->keys, keysym, keyVerb(run));
  }
}

// The keysym of the key that makes `modifier`: the first row of the table
// that stands for it (Control for Command and Control alike).
uint32_t keysymOf(keypress::LinuxModifier modifier) {
  for (const keypress::LinuxKey& key : keypress::kLinuxKeys) {
    if (key.modifier == modifier) return key.keysym;
  }
  return 0;
}

// Brings the modifier keys the run holds to what `wanted` asks, leaving
// alone the key `own` (the event's own key when it is a modifier key: the
// event moves it itself).
void holdModifiers(GnomeRun* run, uint8_t wanted, uint32_t own) {
  for (keypress::LinuxModifier modifier : keypress::kModifierPressOrder) {
    const uint32_t keysym = keysymOf(modifier);
    if (keysym == own) continue;
    const bool want = (wanted & modifier) != 0;
    if (want != keypress::isHeld(run->keys.held, keysym)) sendKey(run, keysym, want);
  }
}

// ---------------------------------------------------------------------------
// Opening: the bus, then the session.

void disconnect(GnomeRun* run) {
  keypress::disconnectSessionBus(run->bus);
  free(run);
}

// The line of a refusal on opening, by what answered how.
const char* refusalOf(Answer answer, MutterRefusal why, const char* refusedLine) {
  if (why == MutterRefusal::kRefused) return refusedLine;
  return lineFor(answer);
}

// Connects, creates the session and starts it (which makes its keyboard and
// pointer). Started here rather than as the source is made, so that a
// refusal is the run's one line. A session bus without mutter's interface
// is a desktop this backend does not speak to: the next may. Mutter's own
// refusal, or a bus that stopped answering, is the session's last word.
// KDE's, before it, passes no connection on.
void* openRun(keypress::CompositorConnection*, keypress::BackendRefusal* refusal) {
  refusal->line = kNotReached;
  refusal->tryNext = false;
  if (!keypress::loadSdBusLibrary()) {
    refusal->line = kNoLibrary;
    return nullptr;
  }
  auto* run = static_cast<GnomeRun*>(calloc(1, sizeof(GnomeRun)));
  if (run == nullptr) {
    refusal->line = kLost;
    return nullptr;
  }
  keypress::startRunKeys(&run->keys);
  MutterRefusal why = MutterRefusal::kNone;
  Answer answer = keypress::connectSessionBus(&run->bus, &why);
  if (answer == Answer::kOutOfTime) {
    refusal->line = kBusSilent;
  } else if (answer == Answer::kAnswered) {
    answer = keypress::createSession(run->bus, run->session, kMaxPath, &why);
    if (answer == Answer::kAnswered) {
      answer = keypress::startSession(run->bus, run->session, &why);
      if (answer == Answer::kAnswered) return run;
      // The session was made, and exists: the connection's end ends it.
      if (why == MutterRefusal::kAbsent) why = MutterRefusal::kRefused;
      refusal->line = refusalOf(answer, why, kStartRefused);
    } else {
      refusal->line = refusalOf(answer, why, kSessionRefused);
    }
  }
  refusal->tryNext = why == MutterRefusal::kAbsent;
  disconnect(run);
  return nullptr;
}

// ---------------------------------------------------------------------------
// The backend's operations.

// Nothing to ready: open started the session.
bool startPosting(void*) { return true; }

// Every key of the table: mutter finds the key for its keysym.
uint16_t keyCodeFor(void* run, CGKeyCode virtualKey) {
  const keypress::LinuxKey* key = keypress::findLinuxKey(virtualKey);
  if (key == nullptr || static_cast<GnomeRun*>(run)->failure !=
                            Answer::kAnswered) {
    return 0;
  }
  return key->evdevCode;
}

bool prepareToScroll(void* run) {
  return static_cast<GnomeRun*>(run)->failure == Answer::kAnswered;
}

void postKey(GnomeRun* run, const LinuxEvent& event) {
  const keypress::LinuxKey* key = keypress::findLinuxKey(event.virtualKey);
  if (key == nullptr) return;
  holdModifiers(run, keypress::linuxModifiersOfFlags(event.flags),
                key->modifier != keypress::kNoLinuxModifier ? key->keysym : 0);
  sendKey(run, key->keysym, event.keyDown);
}

// One line is one wheel click; mutter's axes grow downwards and rightwards,
// the tool's upwards and leftwards. A call carries one click (mutter hands
// the focused window one discrete step for each click of a call); a batch's
// calls go out without waiting for each answer, and the batch is answered
// before the next. Mutter answers once it has the clicks, not once the
// window has read them: the pace keeps a window that reads slowly from
// falling so far behind that mutter cuts it off.
void postScroll(GnomeRun* run, const LinuxEvent& event) {
  // Nothing to settle: notifyAxisDiscrete returns once every call of its
  // batch is answered.
  keypress::sendScrollSteps(
      event.verticalLines, event.horizontalLines, [] { return true; },
      [run](uint32_t axis, int32_t direction, uint32_t count) {
        run->failure = keypress::notifyAxisDiscrete(run->bus, run->session, axis, direction,
                                                    count, &run->wheel);
        return run->failure == Answer::kAnswered;
      });
}

void post(void* runPointer, const LinuxEvent& event) {
  auto* run = static_cast<GnomeRun*>(runPointer);
  if (run->failure != Answer::kAnswered) return;
  if (event.isScroll) {
    postScroll(run, event);
  } else {
    postKey(run, event);
  }
}

// Ends the run: nothing of ours stays down, the session stops, the
// connection closes. Returns the line of a failure seen on the way, or null.
const char* end(void* runPointer) {
  auto* run = static_cast<GnomeRun*>(runPointer);
  keypress::releaseEverything(&run->keys, keyVerb(run));
  if (run->failure == Answer::kAnswered) {
    const Answer stopped = keypress::stopSession(run->bus, run->session);
    if (stopped != Answer::kAnswered) run->failure = stopped;
  }
  const char* line =
      run->failure == Answer::kAnswered ? nullptr : lineFor(run->failure);
  disconnect(run);
  return line;
}

}  // namespace

namespace keypress {

const LinuxBackend kGnomeBackend = {
    openRun, startPosting, keyCodeFor, prepareToScroll, post, end, "GNOME",
};

}  // namespace keypress
