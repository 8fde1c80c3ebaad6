// What keeps a run killed outright (SIGKILL, which no process can hold off)
// from leaving a modifier in effect on a wlroots compositor: when a virtual
// keyboard's client goes, the compositor releases the keys it held but
// keeps its last modifier state, which the focused window then goes on
// applying to the user's clicks and other keyboards' keys.
//
// The guardian is forked just before the run's first modifier key goes
// down, when nothing of the run's is waiting to be sent. It keeps the run's
// connection (the compositor sees the client go once both have closed it)
// and the client library's state as it was then, so it can speak on the
// run's own keyboard. When the pipe closes without the run's word that
// everything is released, it releases what may be down, newest first, and
// clears the modifiers: on the same connection, so behind whatever the run
// sent before it died. Then it closes the connection, once the compositor
// has read all of it (a compositor drops what it has not read of a client
// that hung up). It lives as every guardian does (guardian_notes.h).
#pragma once

#include "platform/linux/guardian_notes.h"
#include "platform/wayland/virtual_device_protocols.h"

namespace keypress {

// Forks the guardian and sets up `notes`, the run's side of it (keys only,
// by their evdev codes). Returns null once the guardian runs, else the
// line naming why none could be started: the run must then press no
// modifier key.
const char* startVirtualKeyboardGuardian(GuardianNotes* notes, wl_display* display,
                                         zwp_virtual_keyboard_v1* keyboard);

}  // namespace keypress
