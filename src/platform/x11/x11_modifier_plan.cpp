#include "platform/x11/x11_modifier_plan.h"

#include <string.h>

namespace keypress {
namespace {

// Lock is a latched state, not a key held: Caps Lock stays as the user set it.
constexpr uint8_t kLockMask = 1u << 1;

// The plan as it grows, with what the run will hold and what will be down
// once its steps so far are performed.
struct Planning {
  const X11KeyboardState& state;
  X11ModifierPlan* plan;
  uint8_t keysDown[32];
  HeldKeys held;
};

uint8_t modifiersInEffect(const Planning& planning) {
  uint8_t modifiers = 0;
  forEachKeyDown(planning.keysDown, [&](int keycode) {
    modifiers |= (*planning.state.modifiersOf)[keycode];
  });
  return modifiers;
}

void addStep(Planning* planning, uint8_t keycode, bool press, bool forFlags) {
  X11ModifierPlan* plan = planning->plan;
  if (plan->count < kX11MaxSteps) plan->steps[plan->count++] = {keycode, press, forFlags};
}

void press(Planning* planning, uint8_t keycode, bool forFlags) {
  addStep(planning, keycode, true, forFlags);
  planning->keysDown[keycode / 8] |= static_cast<uint8_t>(1u << (keycode % 8));
  noteHeld(&planning->held, keycode, forFlags);
}

void release(Planning* planning, uint8_t keycode, bool forFlags) {
  addStep(planning, keycode, false, forFlags);
  planning->keysDown[keycode / 8] &= static_cast<uint8_t>(~(1u << (keycode % 8)));
  noteReleased(&planning->held, keycode);
}

// A user's key lifted here is never pressed again: putting it back down is
// how a key gets left stuck when the user lets go meanwhile.
void liftUnwantedModifiers(Planning* planning, const X11KeyEvent& event) {
  const uint8_t unwanted = static_cast<uint8_t>(~event.wantedModifiers & ~kLockMask);
  uint8_t before[32];
  memcpy(before, planning->keysDown, sizeof before);
  forEachKeyDown(before, [&](int keycode) {
    if (keycode == event.keycode ||
        ((*planning->state.modifiersOf)[keycode] & unwanted) == 0) {
      return;
    }
    release(planning, static_cast<uint8_t>(keycode), false);
  });
}

// Whether the event's own transition is posted. A modifier key already in
// effect when it is to go down is left to whoever holds it, and so is its
// going up: the run releases only what it pressed.
bool ownTransitionNeeded(const Planning& planning, const X11KeyEvent& event) {
  if (!event.isModifierKey) return true;
  if (!event.keyDown) return isHeld(planning.held, event.keycode);
  const uint8_t own = (*planning.state.modifiersOf)[event.keycode];
  return (modifiersInEffect(planning) & own) != own;
}

void pressWantedModifiers(Planning* planning, const X11KeyEvent& event) {
  uint8_t inEffect = modifiersInEffect(*planning);
  if (event.keyDown) inEffect |= (*planning->state.modifiersOf)[event.keycode];
  for (const X11FlagKey& flag : *planning->state.flagKeys) {
    if ((event.wantedModifiers & flag.modifier) != 0 && (inEffect & flag.modifier) == 0) {
      press(planning, flag.keycode, true);
    }
  }
}

// They are never pressed again on their own: a later flagged event presses
// what it needs.
void releaseFlagKeys(Planning* planning) {
  for (size_t i = planning->held.count; i > 0; --i) {
    const HeldKey key = planning->held.keys[i - 1];
    if (key.forFlags) release(planning, static_cast<uint8_t>(key.code), true);
  }
}

}  // namespace

void planKeyEvent(const X11KeyboardState& state, const X11KeyEvent& event,
                  X11ModifierPlan* plan) {
  plan->count = 0;
  Planning planning = {state, plan, {}, *state.held};
  memcpy(planning.keysDown, *state.keysDown, sizeof planning.keysDown);
  liftUnwantedModifiers(&planning, event);
  const bool ownNeeded = ownTransitionNeeded(planning, event);
  pressWantedModifiers(&planning, event);
  if (event.keyDown) {
    if (ownNeeded) press(&planning, event.keycode, false);
  } else {
    if (ownNeeded) release(&planning, event.keycode, false);
    releaseFlagKeys(&planning);
  }
}

}  // namespace keypress
