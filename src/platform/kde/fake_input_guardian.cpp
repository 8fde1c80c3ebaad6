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

// A note is two bytes, written whole into the pipe (a pipe never splits a
// write this small): what happened, and the key's evdev code.
enum Note : uint8_t {
  kKeyMayBeDown = 'K',
  kKeyUp = 'k',
  kStandDown = 'E',
};

void sendNotes(const FakeInputGuardian& guardian, const void* notes,
               size_t size) {
  if (guardian.notes < 0 || size == 0) return;
  // The guardian reads as fast as a run writes; a dead guardian is no
  // reason to stop the run (SIGPIPE is ignored by then).
  while (write(guardian.notes, notes, size) < 0 && errno == EINTR) {
  }
}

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

// The keys the run may have down, in the order it pressed them.
struct MayBeDown {
  uint8_t codes[256];
  size_t count;
};

void notePressed(MayBeDown* keys, uint8_t code) {
  for (size_t i = 0; i < keys->count; ++i) {
    if (keys->codes[i] == code) return;
  }
  if (keys->count < sizeof keys->codes) keys->codes[keys->count++] = code;
}

void noteReleased(MayBeDown* keys, uint8_t code) {
  size_t kept = 0;
  for (size_t i = 0; i < keys->count; ++i) {
    if (keys->codes[i] != code) keys->codes[kept++] = keys->codes[i];
  }
  keys->count = kept;
}

// Releases `keys`, newest first (a chord's modifiers last), through a fake
// input device of the guardian's own on a connection of its own, and waits
// (bounded) until KWin has processed them.
void releaseForTheDeadRun(const MayBeDown& keys) {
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
      org_kde_kwin_fake_input_keyboard_key(fakeInput, keys.codes[i],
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
  MayBeDown keys = {};
  uint8_t buffer[512];  // an even size: only whole notes are ever read
  for (;;) {
    const ssize_t got = read(notes, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the run has ended without standing us down
    for (ssize_t i = 0; i + 1 < got; i += 2) {
      const uint8_t code = buffer[i + 1];
      switch (buffer[i]) {
        case kKeyMayBeDown: notePressed(&keys, code); break;
        case kKeyUp: noteReleased(&keys, code); break;
        case kStandDown: _exit(0);
        default: break;
      }
    }
  }
  releaseForTheDeadRun(keys);
  _exit(0);
}

}  // namespace

void startFakeInputGuardian(FakeInputGuardian* guardian) {
  guardian->notes = -1;
  guardian->unconfirmedCount = 0;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  // A guardian gone is no reason to end the run.
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[1]);
    guard(pipeEnds[0]);
  }
  close(pipeEnds[0]);
  if (pid < 0) {
    close(pipeEnds[1]);
    return;
  }
  guardian->notes = pipeEnds[1];
}

void fakeInputGuardianNotePress(FakeInputGuardian* guardian, uint8_t code) {
  const uint8_t note[2] = {kKeyMayBeDown, code};
  sendNotes(*guardian, note, sizeof note);
}

void fakeInputGuardianNoteRelease(FakeInputGuardian* guardian, uint8_t code) {
  if (guardian->notes < 0 ||
      guardian->unconfirmedCount + 2 > sizeof guardian->unconfirmed) {
    return;  // stays "may be down": releasing it again does no harm
  }
  guardian->unconfirmed[guardian->unconfirmedCount++] = kKeyUp;
  guardian->unconfirmed[guardian->unconfirmedCount++] = code;
}

void fakeInputGuardianNoteProcessed(FakeInputGuardian* guardian) {
  sendNotes(*guardian, guardian->unconfirmed, guardian->unconfirmedCount);
  guardian->unconfirmedCount = 0;
}

void fakeInputGuardianStandDown(FakeInputGuardian* guardian) {
  if (guardian->notes < 0) return;
  const uint8_t note[2] = {kStandDown, 0};
  sendNotes(*guardian, note, sizeof note);
  close(guardian->notes);
  guardian->notes = -1;
}

}  // namespace keypress
