// What each of the platform's virtual key codes means on X. The tool's key
// names describe a US keyboard: on X a name stands for the keysym it names
// there ("a" is a, "delete" is BackSpace), looked up in the server's own
// keymap, so that Dvorak, AZERTY or a German layout get the key that types
// what the name says. Where the layout has no such key (a Cyrillic layout has
// no a), the key in the same place is used, found by its XKB key name. The
// modifier keys are the keys the server's modifier map binds to Shift,
// Control and Mod1; Command is Control, which is what copy and paste use on
// Linux.
#pragma once

#include <stdint.h>

#include "platform/event_services.h"

namespace keypress {

// The three modifiers a flag can ask for, by their bit in the X modifier
// mask (ShiftMask, ControlMask, Mod1Mask).
enum X11Modifier : uint8_t {
  kX11NoModifier = 0,
  kX11Shift = 1u << 0,
  kX11Control = 1u << 2,
  kX11Alt = 1u << 3,
};

struct X11Key {
  CGKeyCode virtualKey;
  // A modifier key is found through the modifier map; the other fields are
  // then unused.
  X11Modifier modifier;
  uint32_t keysym;  // what the key types on a US keyboard, without modifiers
  char xkbName[5];  // the position's XKB key name, e.g. "AC01"
};

// The entry for `virtualKey`, or null when the tool knows no such key.
const X11Key* findX11Key(CGKeyCode virtualKey);

// The X modifiers that `flags` ask for: Command and Control are both Control.
uint8_t x11ModifiersOfFlags(CGEventFlags flags);

}  // namespace keypress
