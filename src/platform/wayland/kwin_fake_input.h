// KWin's fake input (org_kde_kwin_fake_input), the Wayland backend's second
// protocol family: KDE Plasma's compositor offers neither the virtual
// keyboard nor the virtual pointer, and offers this only to an executable
// that an installed desktop entry grants it to (the tool installs one).
//
// The fake input device types KWin's own key codes through the keymap the
// user chose, so a key name is looked up there: the key that types the
// named keysym. Modifiers are their keys, pressed around the key (and on
// top of whatever the user holds: KWin's keyboard state is one for all its
// devices, and the protocol cannot lift a key of another device).
#pragma once

#include <stdint.h>

#include "platform/linux/backend.h"
#include "platform/wayland/wayland_client.h"

namespace keypress {

// The library's table of the fake input interface, filled on the first
// call (see wayland_request_text.h).
const wl_interface* fakeInputInterface();

// Whether a global's interface name is the fake input's.
bool isFakeInputInterface(const char* interface);

// Everything a fake input run keeps beside the connection, which stays the
// Wayland run's.
struct FakeInputRun;

// Starts a run on `display` through the fake input global `fakeInputName`,
// reading the keymap of the seat `seatName` when it posts keys. Null when
// out of memory. Nothing is sent before the run's first event.
FakeInputRun* startFakeInput(wl_display* display, wl_registry* registry,
                             uint32_t fakeInputName, uint32_t seatName);

// The backend's operations (backend.h), for a fake input run.
uint16_t fakeInputKeyCodeFor(FakeInputRun* run, CGKeyCode virtualKey);
bool fakeInputReadyToScroll(FakeInputRun* run);
void fakeInputPost(FakeInputRun* run, const LinuxEvent& event);
// Lets go of what the run holds (as far as KWin still listens), destroys
// its objects and frees it; the connection stays open. The failure line,
// or null.
const char* endFakeInput(FakeInputRun* run);

}  // namespace keypress
