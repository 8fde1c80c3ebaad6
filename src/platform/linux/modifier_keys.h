// How a backend whose modifiers are keys it presses itself (KWin's fake
// input, the wlroots virtual keyboard) posts a key event: a press comes
// with the modifier keys its flags ask for, pressed just before it in the
// one modifier order unless already down (a modifier key of the chord, or
// the key being pressed itself); a release takes them back just after it,
// newest first. So the desktop is told of a modifier only while its key is
// down.
#pragma once

#include <stdint.h>

#include "platform/linux/backend.h"
#include "platform/linux/held_keys.h"
#include "platform/linux/modifier_order.h"

namespace keypress {

// Posts `event` through `press(code, forFlags)` and `release(code)`, which
// send one transition each and keep `held` (the run's ledger, read here);
// `modifierCodes` are the backend's codes of the modifier keys, by
// kModifierPressOrder.
template <typename Press, typename Release>
void postKeyWithModifierKeys(const HeldKeys& held,
                             const uint16_t (&modifierCodes)[kFlagModifierCount],
                             const LinuxEvent& event, Press press, Release release) {
  if (!event.keyDown) {
    // Newest first; a release shifts only the entries after it.
    for (size_t i = held.count; i-- > 0;) {
      if (held.keys[i].code == event.keyCode && !held.keys[i].forFlags) release(event.keyCode);
    }
    for (size_t i = held.count; i-- > 0;) {
      if (held.keys[i].forFlags) release(static_cast<uint16_t>(held.keys[i].code));
    }
    return;
  }
  const LinuxKey* key = findLinuxKey(event.virtualKey);
  const uint8_t keyModifier = key != nullptr ? key->modifier : 0;
  const uint8_t wanted = linuxModifiersOfFlags(event.flags);
  for (size_t i = 0; i < kFlagModifierCount; ++i) {
    const uint8_t modifier = kModifierPressOrder[i];
    if ((wanted & modifier) == 0 || modifier == keyModifier || isHeld(held, modifierCodes[i])) {
      continue;
    }
    press(modifierCodes[i], true);
  }
  press(event.keyCode, false);
}

}  // namespace keypress
