// Which key of the user's keymap types a keysym: the keymap a Wayland seat
// hands its keyboards (wl_keyboard.keymap, XKB text in a shared file), read
// with the XKB library.
#pragma once

#include <stdint.h>

namespace keypress {

struct XkbKeymap;

// Reads the keymap of `size` bytes in the file `file` (which stays the
// caller's to close); null when it cannot be read or parsed, or the XKB
// library cannot be loaded. Released with releaseSeatKeymap.
XkbKeymap* readSeatKeymap(int file, uint32_t size);

void releaseSeatKeymap(XkbKeymap* keymap);

// The evdev code of the key that types `keysym` with no modifier in the
// keymap's first layout, the lowest such key (of codes 1 to 255); 0 when
// none does.
uint16_t evdevCodeTyping(XkbKeymap* keymap, uint32_t keysym);

}  // namespace keypress
