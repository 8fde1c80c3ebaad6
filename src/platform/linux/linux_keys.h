// What each of the platform's virtual key codes is on Linux, for every Linux
// backend: the key position (its evdev code, and its XKB key name, which an
// X server's keymap knows it by) and what it types on a US keyboard (its
// keysyms, plain and shifted). The tool's key names describe a US keyboard,
// so a name stands for the keysym it names there ("a" is a, "delete" is
// BackSpace). Command is Control on Linux, which is what copy and paste use
// there: its key is the left Control key, like the platform's Control.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "platform/event_services.h"

namespace keypress {

// The real modifiers of X and XKB by their bit in a modifier mask, which is
// the same in every keymap: Shift, Lock, Control, Mod1 (Alt).
enum LinuxModifier : uint8_t {
  kNoLinuxModifier = 0,
  kLinuxShift = 1u << 0,
  kLinuxLock = 1u << 1,
  kLinuxControl = 1u << 2,
  kLinuxAlt = 1u << 3,
};

// Room for the longest keysym name of the table ("asciicircum") and its NUL.
constexpr size_t kMaxKeysymName = 12;

struct LinuxKey {
  CGKeyCode virtualKey;
  uint16_t evdevCode;  // the Linux input code; XKB's key code is 8 more
  // The modifier a modifier key stands for (Command, Shift, Option,
  // Control), kNoLinuxModifier for every other key.
  uint8_t modifier;
  uint32_t keysym;  // typed without modifiers
  // Typed with Shift; 0 for a one-level key.
  uint32_t shiftedKeysym;
  // The two by their XKB names ("a", "Return"; "" for no shifted keysym)
  // and the position's XKB key name ("AC01", "TAB"), NUL-padded. Arrays
  // rather than pointers: a pointer in a table is a relocation that every
  // run pays for at start-up, whichever backend it uses.
  char keysymName[kMaxKeysymName];
  char shiftedKeysymName[kMaxKeysymName];
  char xkbName[5];
};

// Every key, the four modifier keys included, in ascending order of virtual
// key code (findLinuxKey relies on it).
// Command and Control share a key.
extern const std::array<LinuxKey, 77> kLinuxKeys;

// The row of `virtualKey`, or null when the tool knows no such key.
const LinuxKey* findLinuxKey(CGKeyCode virtualKey);

// The real modifiers that `flags` ask for: Command and Control are both
// Control, Option is Alt.
uint8_t linuxModifiersOfFlags(CGEventFlags flags);

}  // namespace keypress
