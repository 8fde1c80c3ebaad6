// The calls the tool makes on mutter's remote-desktop interface
// (org.gnome.Mutter.RemoteDesktop) over the user's session bus, each one
// bounded: a tool spawned by other programs must not hang with a bus or a
// compositor that stopped answering. Each call returns once mutter has
// answered it, that is once mutter has handled it.
//
// A session belongs to the bus connection that created it: every call on it
// goes through the same connection, and mutter ends the session (letting go
// of whatever its devices hold) when that connection closes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/gnome/sd_bus_library.h"

namespace keypress {

// How long any one call lasts at most, connecting included.
constexpr uint64_t kMutterWaitUs = 2000000;

enum class MutterAnswer {
  kAnswered,  // mutter did what was asked
  kAbsent,    // nobody on the bus offers the interface, the session or the method
  kRefused,   // mutter answered with an error
  kLost,      // the bus connection broke
  kSilent,    // no answer within the time limit
};

// Connects to the session bus (bounded). kAbsent when the session has none:
// no address in the environment, or nobody listening there.
MutterAnswer connectSessionBus(SdBus** bus);

// Closes and frees the connection: mutter ends every session it created.
void disconnectSessionBus(SdBus* bus);

// Creates a remote-desktop session and writes its object path (NUL-ended)
// into `path`, which has room for `size` bytes.
MutterAnswer createSession(SdBus* bus, char* path, size_t size);

// Starts the session at `path`: mutter makes its virtual devices.
MutterAnswer startSession(SdBus* bus, const char* path);

// Stops the session: its devices go, releasing what they hold.
MutterAnswer stopSession(SdBus* bus, const char* path);

// Presses (or releases) the key that types `keysym` in the user's layout.
MutterAnswer notifyKeysym(SdBus* bus, const char* path, uint32_t keysym,
                          bool down);

// Turns the wheel of `axis` (0 vertical, 1 horizontal) by `steps` clicks;
// positive steps go down or right.
MutterAnswer notifyAxisDiscrete(SdBus* bus, const char* path, uint32_t axis,
                                int32_t steps);

}  // namespace keypress
