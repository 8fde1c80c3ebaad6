// What a run tells its guardian, the process of its own that releases
// whatever a run killed outright left down (X and KDE Plasma keep such keys
// down), and how the guardian reads it: the one note format of every Linux
// guardian. A note is two bytes, written whole into a pipe (a pipe never
// splits a write this small): what happened, and the key's or button's code
// in the backend's own terms.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/linux/held_keys.h"

namespace keypress {

enum class HeldKind : uint8_t { kKey, kButton };

// The run's side: the pipe's write end and the releases the desktop has
// yet to confirm processing. A release still on its way when the run dies
// may be dropped with the run's connection, so the guardian hears of it
// only once confirmed.
struct GuardianNotes {
  int pipe;  // -1 without a guardian
  // Every key and button can be released once between two confirmations.
  uint8_t unconfirmed[2 * kMaxHeldKeys][2];
  size_t unconfirmedCount;
};

// Makes the pipe and forks the guardian, a process with memory of its own
// (whatever kills the run leaves it alive). The guardian starts with every
// signal blocked for good (it never runs the run's handlers, and a signal
// meant for the run's group is not its end), in a session of its own, in
// "/", with its standard streams on /dev/null (the caller may be reading
// the run's until they close) and no descriptor of the run's but the pipe's
// read end, `*kept` (the run's connection, or -1 for none) and the run's
// turn on its display when it holds one (display_turn.h: held on until the
// guardian ends, so that the next run starts only once a killed run's keys
// are let go of), all moved above the standard streams: a guardian is
// forked once the run has its turn. In the guardian, returns the pipe's
// read end and sets `*kept` to its number there; in the run, -1, with
// `notes` set up and `*refusal` null. When no guardian could be started
// (no descriptor for the pipe, no process allowed), returns -1 with
// `notes` holding none (its pipe -1) and `*refusal` the line naming why
// (resource_shortage.h): a run that needs a guardian must then press
// nothing, since a kill would leave its keys down for good.
int forkGuardian(GuardianNotes* notes, int* kept, const char** refusal);

// Before a press is sent: this key or button may be down from now on.
void notePress(GuardianNotes* notes, HeldKind kind, uint8_t code);

// After a release is sent; told once noteProcessed says it was processed.
void noteRelease(GuardianNotes* notes, HeldKind kind, uint8_t code);

// The desktop has processed everything sent so far.
void noteProcessed(GuardianNotes* notes);

// Everything the run pressed is released and processed: the guardian ends.
// Closes the pipe.
void noteStandDown(GuardianNotes* notes);

// The guardian's side: what the run may have down, oldest press first.
struct MayBeDown {
  HeldKeys keys;
  HeldKeys buttons;
};

// Reads notes from `pipe` until the run stands the guardian down (true) or
// the pipe closes without that word (false: the run is dead, and `down`
// holds what it may have left down).
bool readNotesUntilTheRunEnds(int pipe, MayBeDown* down);

}  // namespace keypress
