// The keys a run holds down, in the order it pressed them: the one ledger
// every Linux backend keeps, so that each releases what it holds the same
// way, newest first, before the run ends however it ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace keypress {

// Room for every X key code at once; the other backends' codes are fewer.
constexpr size_t kMaxHeldKeys = 256;

// A key the run holds down (its code in the backend's own terms: an X key
// code, an evdev code, a keysym), and whether it went down only because an
// event's flags asked for its modifier.
struct HeldKey {
  uint32_t code;
  bool forFlags;
};

struct HeldKeys {
  HeldKey keys[kMaxHeldKeys];  // oldest press first; a code at most once
  size_t count;
};

inline bool isHeld(const HeldKeys& held, uint32_t code) {
  for (size_t i = 0; i < held.count; ++i) {
    if (held.keys[i].code == code) return true;
  }
  return false;
}

// Notes `code` as held once, however often it is pressed (a repeat keeps
// its first place). A key past the ledger's room is not noted.
inline void noteHeld(HeldKeys* held, uint32_t code, bool forFlags) {
  if (isHeld(*held, code) || held->count == kMaxHeldKeys) return;
  held->keys[held->count++] = {code, forFlags};
}

inline void noteReleased(HeldKeys* held, uint32_t code) {
  size_t kept = 0;
  for (size_t i = 0; i < held->count; ++i) {
    if (held->keys[i].code != code) held->keys[kept++] = held->keys[i];
  }
  held->count = kept;
}

// The key to release next: the newest held. Only while count > 0.
inline const HeldKey& newestHeld(const HeldKeys& held) { return held.keys[held.count - 1]; }

}  // namespace keypress
