// What to press and release so that a key event reaches an X server with
// exactly the modifiers its flags ask for. X has no per-event modifier
// flags: the server derives modifier state from the keys that are down, the
// user's own included. So flags become real modifier key presses around the
// event that carries them, and modifiers the event does not ask for are
// lifted before it. This is the decision alone, from what the server said is
// down and what the run holds; the backend performs the steps.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/linux/held_keys.h"

namespace keypress {

// The key the run presses for a modifier flags ask for (one bit of the X
// modifier mask); keycode 0 when the server has none.
struct X11FlagKey {
  uint8_t modifier;
  uint8_t keycode;
};

// The flag modifiers: Control, Alt, Shift, in the order they are pressed.
constexpr size_t kX11FlagKeyCount = 3;

// What the run knows before it posts a key event.
struct X11KeyboardState {
  // The keys down at the server, the user's included, as QueryKeymap
  // reports them: bit k%8 of byte k/8 for key code k.
  const uint8_t (*keysDown)[32];
  // The modifier bits the server's modifier map gives each key code.
  const uint8_t (*modifiersOf)[256];
  // What the run holds, oldest press first; a key code at most once.
  const HeldKeys* held;
  // The keys the run presses for flags, in press order.
  const X11FlagKey (*flagKeys)[kX11FlagKeyCount];
};

struct X11KeyEvent {
  uint8_t keycode;
  bool keyDown;
  bool isModifierKey;  // Command, Shift, Option or Control itself
  uint8_t wantedModifiers;  // the modifier bits its flags ask for
};

struct X11Step {
  uint8_t keycode;
  bool press;  // else a release
  // A press: the key goes down only for the event's flags. A release: it
  // ends such a press after the key-up, and concerns only a key the run
  // still holds.
  bool forFlags;
};

// Every key down lifted (at most 256), up to three flag presses, the event's
// own transition and up to three flag releases.
constexpr size_t kX11MaxSteps = 256 + 2 * kX11FlagKeyCount + 1;

struct X11ModifierPlan {
  X11Step steps[kX11MaxSteps];
  size_t count;
};

// The steps that post `event`, in order:
// - every key down whose modifiers the event does not ask for is released,
//   the user's included (Lock, a latched state, is left as the user set
//   it), and a key lifted so is never pressed again;
// - a wanted modifier already in effect is left alone, whoever holds it;
//   the others get their flag key pressed;
// - the event's own key: a modifier key going down whose modifier is in
//   effect already, or going up while the run does not hold it, is left to
//   whoever holds it (Control down flagged Command is just Control down);
// - after a key-up, the keys pressed for flags are released, newest first.
void planKeyEvent(const X11KeyboardState& state, const X11KeyEvent& event,
                  X11ModifierPlan* plan);

// Calls `visit` with each key code whose bit is set in `keysDown`, in
// ascending order. Few keys are ever down, so only the bytes with a bit set
// are looked into.
template <typename Visit>
void forEachKeyDown(const uint8_t (&keysDown)[32], Visit visit) {
  for (int byte = 0; byte < 32; ++byte) {
    for (unsigned bits = keysDown[byte]; bits != 0; bits &= bits - 1) {
      visit(byte * 8 + __builtin_ctz(bits));
    }
  }
}

}  // namespace keypress
