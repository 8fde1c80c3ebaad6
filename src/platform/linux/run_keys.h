// How every Linux backend presses and releases a key: the one order in which
// the guardian is told, the key is sent and the ledger is kept, so that what
// a guardian releases after a kill and what a run releases at its end are
// the same keys on every desktop. A backend supplies only its verb, which
// sends one transition: `send(code, down)`, with `code` in the backend's own
// terms (an X key code, an evdev code, a keysym).
#pragma once

#include <stdint.h>

#include "platform/linux/guardian_notes.h"
#include "platform/linux/held_keys.h"

namespace keypress {

// The keys of one run: what it holds down and what its guardian has heard.
struct RunKeys {
  HeldKeys held;
  GuardianNotes guardian;  // its pipe -1 without a guardian
  bool guardianStarted;    // asked for once, before the run's first press
  const char* noGuardian;  // why none could be started, or null
};

// A run's keys before anything is pressed: no guardian yet.
inline void startRunKeys(RunKeys* keys) {
  keys->held.count = 0;
  keys->guardian.pipe = -1;
  keys->guardian.unconfirmedCount = 0;
  keys->guardianStarted = false;
  keys->noGuardian = nullptr;
}

// Starts the guardian with `start(&guardian)` the first time it is asked for
// (which returns why none could be started, or null); whether the run has
// one, or needs none. A run that needs one and has none presses nothing.
template <typename Start>
bool guardedOnce(RunKeys* keys, Start start) {
  if (!keys->guardianStarted) {
    keys->guardianStarted = true;
    keys->noGuardian = start(&keys->guardian);
  }
  return keys->noGuardian == nullptr;
}

// The guardian hears "may be down" before the press is sent, so a kill
// between the two leaves nothing it does not know of; then the ledger.
// `forFlags`: the key goes down only because an event's flags asked for
// its modifier.
template <typename Send>
void pressKey(RunKeys* keys, uint32_t code, bool forFlags, Send send) {
  notePress(&keys->guardian, HeldKind::kKey, static_cast<uint8_t>(code));
  send(code, true);
  noteHeld(&keys->held, code, forFlags);
}

// The release is sent, then the guardian notes it (told once processed:
// noteProcessed), then the ledger lets go of it. A key the guardian never
// heard go down (a user's modifier lifted for an event) is nothing to it.
template <typename Send>
void releaseKey(RunKeys* keys, uint32_t code, Send send) {
  send(code, false);
  noteRelease(&keys->guardian, HeldKind::kKey, static_cast<uint8_t>(code));
  noteReleased(&keys->held, code);
}

// Lets go of every key the run still holds, newest first. Returns whether
// anything was held, and so released.
template <typename Send>
bool releaseEverything(RunKeys* keys, Send send) {
  const bool anyHeld = keys->held.count > 0;
  while (keys->held.count > 0) releaseKey(keys, newestHeld(keys->held).code, send);
  return anyHeld;
}

}  // namespace keypress
