#include "platform/kde/fake_input_guardian.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/kde/fake_input_protocol.h"
#include "platform/wayland_client/compositor_connection.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {
namespace {

// ---------------------------------------------------------------------------
// The guardian's side.

// Keeps only `notes` (moved above the standard streams): standard streams
// on /dev/null (the caller may be reading the run's until they close),
// nothing else; the run's Wayland connection included, so that KWin sees
// the run's end when the run ends.
int dropInheritedDescriptors(int notes) {
  if (notes <= 2) {
    const int moved = fcntl(notes, F_DUPFD, 3);
    if (moved >= 0) notes = moved;
  }
  const int devNull = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (devNull >= 0 && devNull != fd) dup2(devNull, fd);
  }
  if (devNull > 2 && devNull != notes) close(devNull);
  const unsigned kept = static_cast<unsigned>(notes);
  if (kept > 3) close_range(3, kept - 1, 0);
  close_range(kept + 1, ~0u, 0);
  return notes;
}

// Releases `keys`, newest first (a chord's modifiers last), through a fake
// input device of the guardian's own on a connection of its own, and waits
// (bounded) until KWin has processed them.
void releaseForTheDeadRun(const HeldKeys& keys) {
  if (keys.count == 0) return;
  const char* refusal = nullptr;
  CompositorConnection* compositor =
      connectToCompositor(kWaylandConnectionLost, &refusal);
  if (compositor == nullptr) return;
  wl_display* display = compositor->display;
  if (compositor->globals.fakeInput != 0) {
    auto* fakeInput = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
        compositor->registry, compositor->globals.fakeInput,
        fakeInputInterface(), kFakeInputVersion));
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

[[noreturn]] void guard(int notes) {
  setsid();
  if (chdir("/") != 0) {
    // Staying in the caller's directory only keeps it busy a little longer.
  }
  notes = dropInheritedDescriptors(notes);
  static MayBeDown down;
  if (!readNotesUntilTheRunEnds(notes, &down)) releaseForTheDeadRun(down.keys);
  _exit(0);
}

}  // namespace

void startFakeInputGuardian(GuardianNotes* notes) {
  // A guardian gone is no reason to end the run.
  signal(SIGPIPE, SIG_IGN);
  const int pipe = forkGuardian(notes);
  if (pipe >= 0) guard(pipe);
}

}  // namespace keypress
