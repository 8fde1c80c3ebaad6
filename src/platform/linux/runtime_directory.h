// The user's runtime directory, XDG_RUNTIME_DIR, checked as the XDG
// base-directory rules describe it before anything is kept there: a run's
// turn on its Wayland display (display_turn.h) and what key runs learn
// of the keymap (wayland_client/key_code_cache.h). A directory that others can write
// lets them plant or hold those files (another user's lock would keep every
// run out); a relative one puts them wherever the caller happens to be, so
// that runs from two directories never meet.
#pragma once

namespace keypress {

// Why `directory` (XDG_RUNTIME_DIR's value, set and not empty) must not
// hold the run's files: the one line naming the variable, or null when it
// is an absolute path to a directory that is the user's own (for a root
// run, anyone's: `sudo -E` keeps the user's) and that neither its group nor
// others may write to.
const char* runtimeDirectoryRefusal(const char* directory);

}  // namespace keypress
