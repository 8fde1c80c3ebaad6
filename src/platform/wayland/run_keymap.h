// The keymap a wlroots key run uploads where the seat handed it the user's:
// a small one derived from the user's, holding only the keys of the tool's
// table, in place of the user's whole keymap, which the compositor and the
// focused window would each compile again for the run's keyboard. Every
// run in the same user keymap and layout uploads the same text, whatever
// it presses: a compositor that hands the focused window the keymap of a
// keyboard another run makes meanwhile (Hyprland) then hands it the one it
// has, and the window keeps reading the chord under way with its
// modifiers.
//
// Each key keeps the user's own key code and types, in every modifier state
// a run can set (UserKeyCodes::typed), what the user's keymap types there
// in the layout the run types in; each modifier key sets the real modifier
// it stands for, as in the user's keymap. So a window that takes this
// keymap and one that keeps the user's read the same keys and the same
// modifiers. The keymap has one layout more than the index of the run's,
// all alike: the compositor keeps the layout the run states (which a
// window keeping the user's keymap reads) only where the keyboard's keymap
// has it. No virtual modifiers: the masks a run sends are real modifiers,
// and the compositor hands them on as they are. Its key codes section bears
// kToolsKeymapMark, so that a later run handed it does not take it for the
// user's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/linux/linux_keys.h"
#include "platform/wayland_client/key_code_cache.h"

namespace keypress {

// The keymap as text (xkb_v1 format), NUL-terminated, for every row of
// kLinuxKeys, on the keys userKeyCode gives them in `layout` (below
// codes.layouts); `*size` counts the NUL, as the protocol's keymap size
// does. Written into a buffer of its own, which the next call overwrites.
// Null if it does not fit, which a test rules out in any of four layouts.
const char* runKeymapText(const UserKeyCodes& codes, uint32_t layout, size_t* size);

}  // namespace keypress
