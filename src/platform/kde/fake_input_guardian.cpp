#include "platform/kde/fake_input_guardian.h"

#include <signal.h>
#include <unistd.h>

#include "platform/kde/fake_input_protocol.h"
#include "platform/linux/run_deadline.h"
#include "platform/wayland_client/compositor_connection.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {
namespace {

// ---------------------------------------------------------------------------
// The guardian's side.

// Releases `keys`, newest first (a chord's modifiers last), through a fake
// input device of the guardian's own on a connection of its own, and waits
// (connect and answer within the bound of a run) until KWin has processed
// them.
void releaseForTheDeadRun(const HeldKeys& keys) {
  if (keys.count == 0) return;
  const char* refusal = nullptr;
  CompositorConnection* compositor =
      connectToCompositor(nullptr, kWaylandConnectionLost, &refusal);
  if (compositor == nullptr) return;
  wl_display* display = compositor->display;
  if (compositor->globals.fakeInput != 0) {
    auto* fakeInput = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
        compositor->registry, compositor->globals.fakeInput,
        &org_kde_kwin_fake_input_interface, kFakeInputVersion));
    org_kde_kwin_fake_input_authenticate(
        fakeInput, "dulvix-keypress",
        "releases the keys of a run that was killed");
    for (size_t i = keys.count; i-- > 0;) {
      org_kde_kwin_fake_input_keyboard_key(fakeInput, keys.keys[i].code,
                                           WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    roundTrip(display);
    org_kde_kwin_fake_input_destroy(fakeInput);
  }
  closeCompositor(compositor);
}

// The guardian's whole life, once forkGuardian has set it apart; the run's
// Wayland connection is not kept, so that KWin sees the run's end when the
// run ends. Its connection and its wait have a whole bound of their own,
// counted from the run's end.
[[noreturn]] void guard(int notes) {
  static MayBeDown down;
  if (!readNotesUntilTheRunEnds(notes, &down)) {
    restartRunWaitsInThisProcess(kGuardianWaitMs);
    releaseForTheDeadRun(down.keys);
  }
  _exit(0);
}

}  // namespace

const char* startFakeInputGuardian(GuardianNotes* notes) {
  // A guardian gone is no reason to end the run.
  signal(SIGPIPE, SIG_IGN);
  int none = -1;
  const char* refusal = nullptr;
  const int pipe = forkGuardian(notes, &none, &refusal);
  if (pipe >= 0) guard(pipe);
  return refusal;
}

}  // namespace keypress
