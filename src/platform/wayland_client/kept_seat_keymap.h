// The keymap the seat last handed a wlroots run, kept for the runs it hands
// none. A wlroots seat hands a new keyboard the keymap of the keyboard last
// used; once that was a run's virtual keyboard, gone with its run, it hands
// none until the user types again, and a run after a run would otherwise
// bring the tool's own keymap, which a window that keeps the user's keymap
// reads wrong.
#pragma once

#include <stdint.h>

namespace keypress {

// The file's name in the runtime directory.
constexpr char kSeatKeymapName[] = "dulvix-keypress-seat-keymap";

// Keeps the keymap of `size` bytes in `file` (as the seat handed it: read
// without moving its offset, within what is left of the run's bound) in
// `directory`, replacing whole what was kept. A failure only means that a
// later run the seat hands no keymap brings the tool's own.
void keepSeatKeymap(const char* directory, int file, uint32_t size);

// The kept keymap, opened for reading, with its size in `*size` (at most
// kMostKeymapBytes); -1 when none is kept or it is not trusted
// (kept_file.h).
int openKeptSeatKeymap(const char* directory, uint32_t* size);

}  // namespace keypress
