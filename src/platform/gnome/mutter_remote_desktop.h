// The calls the tool makes on mutter's remote-desktop interface
// (org.gnome.Mutter.RemoteDesktop) over the user's session bus, all of them
// within the run's one bound on waiting (run_deadline.h): a tool spawned by
// other programs must not hang with a bus or a compositor that stopped
// answering. Each call returns once mutter has answered it, that is once
// mutter has handled it; a press, once answered or once its pause is up.
//
// A session belongs to the bus connection that created it: every call on it
// goes through the same connection, and mutter ends the session (letting go
// of whatever its devices hold) when that connection closes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/linux/sd_bus_library.h"
#include "platform/linux/answer.h"

namespace keypress {

// The wheel's calls unanswered at a time: enough to keep the bus and mutter
// busy, few enough that the bus never holds more than a few kilobytes of
// them (the system bus's default is 128 pending calls per connection).
constexpr uint32_t kWheelCallsInFlight = 64;

// Every call answers in the run's one Answer (answer.h): kFailed when the
// bus connection broke or the call was refused. A call of the opening also
// says why it failed, which decides the run's line and whether another
// backend may reach the session.
enum class MutterRefusal {
  kNone,     // the connection broke, or the call did not fail
  kAbsent,   // nobody on the bus offers the interface, the session or the method
  kRefused,  // mutter answered with an error
};

// Connects to the session bus (bounded). kFailed with `*why` kAbsent when
// the session has none: no address in the environment, or nobody
// listening there.
Answer connectSessionBus(SdBus** bus, MutterRefusal* why);

// Closes and frees the connection: mutter ends every session it created.
void disconnectSessionBus(SdBus* bus);

// Creates a remote-desktop session and writes its object path (NUL-ended)
// into `path`, which has room for `size` bytes; `*why` as on connecting.
Answer createSession(SdBus* bus, char* path, size_t size, MutterRefusal* why);

// Starts the session at `path`: mutter makes its virtual devices.
Answer startSession(SdBus* bus, const char* path, MutterRefusal* why);

// Stops the session: its devices go, releasing what they hold.
Answer stopSession(SdBus* bus, const char* path);

// Presses (or releases) the key that types `keysym` in the user's layout.
// A press is waited for at most kPressAnswerWaitMs (then taken as sent).
Answer notifyKeysym(SdBus* bus, const char* path, uint32_t keysym, bool down);

// The wheel's calls of a connection, as their answers come: the library
// keeps each call sent until its answer, and the answer is written here.
struct WheelCalls {
  uint32_t sent;
  uint32_t answered;
  Answer failure;  // the first answer that was not a success
};

// Turns the wheel of `axis` (0 vertical, 1 horizontal) in `count` calls of
// `steps` clicks each (mutter sends a client one discrete step per click);
// positive steps go down or right. The calls go out without waiting for
// each answer, in order, at most kWheelCallsInFlight unanswered at a time;
// returns once mutter has answered the last one, or with the first answer
// that was not a success (nothing is sent after it), or kOutOfTime once the
// run's bound is spent. `calls` (zeroed before the first use) must
// stay where it is until the connection is closed: answers to calls still
// in flight when this returned early may be written there.
Answer notifyAxisDiscrete(SdBus* bus, const char* path, uint32_t axis, int32_t steps,
                          uint32_t count, WheelCalls* calls);

}  // namespace keypress
