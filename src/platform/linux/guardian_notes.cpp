#include "platform/linux/guardian_notes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/linux/display_turn.h"
#include "platform/linux/resource_shortage.h"

namespace keypress {
namespace {

enum Note : uint8_t {
  kKeyMayBeDown = 'K',
  kKeyUp = 'k',
  kButtonMayBeDown = 'B',
  kButtonUp = 'b',
  kStandDown = 'E',
};

void send(const GuardianNotes& notes, const void* bytes, size_t size) {
  if (notes.pipe < 0 || size == 0) return;
  // The guardian reads as fast as a run writes; a dead guardian is no
  // reason to stop the run (SIGPIPE is ignored by then).
  while (write(notes.pipe, bytes, size) < 0 && errno == EINTR) {
  }
}

// A descriptor above the standard streams, which are about to be replaced.
int aboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD, 3);
  return moved >= 0 ? moved : fd;
}

// Closes every descriptor from 3 up but those in `kept`.
void closeAllBut(const int* kept, size_t count) {
  unsigned from = 3;
  for (;;) {
    int next = -1;  // the lowest kept descriptor at `from` or above
    for (size_t i = 0; i < count; ++i) {
      if (kept[i] >= static_cast<int>(from) && (next < 0 || kept[i] < next)) next = kept[i];
    }
    if (next < 0) break;
    if (static_cast<unsigned>(next) > from) close_range(from, static_cast<unsigned>(next) - 1, 0);
    from = static_cast<unsigned>(next) + 1;
  }
  close_range(from, ~0u, 0);
}

// The guardian's surroundings: its own session and directory, standard
// streams on /dev/null, and of the run's descriptors only those in `kept`
// (-1 for none), each moved above the standard streams.
void becomeGuardian(int* kept, size_t count) {
  setsid();
  if (chdir("/") != 0) {
    // Staying in the caller's directory only keeps it busy a little longer.
  }
  for (size_t i = 0; i < count; ++i) kept[i] = aboveStandardStreams(kept[i]);
  const int devNull = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (devNull >= 0 && devNull != fd) dup2(devNull, fd);
  }
  if (devNull > 2) close(devNull);
  closeAllBut(kept, count);
}

}  // namespace

int forkGuardian(GuardianNotes* notes, int* kept, const char** refusal) {
  notes->pipe = -1;
  notes->unconfirmedCount = 0;
  *refusal = nullptr;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    *refusal = noGuardianLine(errno);
    return -1;
  }
  sigset_t every, before;
  sigfillset(&every);
  sigprocmask(SIG_SETMASK, &every, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[1]);
    // The turn's copy is never used, only held: closed as the guardian ends.
    int keptHere[] = {pipeEnds[0], *kept, heldDisplayTurn()};
    becomeGuardian(keptHere, sizeof keptHere / sizeof keptHere[0]);
    *kept = keptHere[1];
    return keptHere[0];
  }
  const int forkError = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(pipeEnds[0]);
  if (pid < 0) {
    close(pipeEnds[1]);
    *refusal = noGuardianLine(forkError);
    return -1;
  }
  notes->pipe = pipeEnds[1];
  return -1;
}

void notePress(GuardianNotes* notes, HeldKind kind, uint8_t code) {
  const uint8_t note[2] = {kind == HeldKind::kKey ? kKeyMayBeDown : kButtonMayBeDown, code};
  send(*notes, note, sizeof note);
}

void noteRelease(GuardianNotes* notes, HeldKind kind, uint8_t code) {
  constexpr size_t kRoom = sizeof notes->unconfirmed / sizeof notes->unconfirmed[0];
  if (notes->pipe < 0 || notes->unconfirmedCount == kRoom) {
    return;  // stays "may be down": releasing it again does no harm
  }
  uint8_t* note = notes->unconfirmed[notes->unconfirmedCount++];
  note[0] = kind == HeldKind::kKey ? kKeyUp : kButtonUp;
  note[1] = code;
}

void noteProcessed(GuardianNotes* notes) {
  send(*notes, notes->unconfirmed, notes->unconfirmedCount * sizeof notes->unconfirmed[0]);
  notes->unconfirmedCount = 0;
}

void noteStandDown(GuardianNotes* notes) {
  if (notes->pipe < 0) return;
  const uint8_t note[2] = {kStandDown, 0};
  send(*notes, note, sizeof note);
  close(notes->pipe);
  notes->pipe = -1;
}

bool readNotesUntilTheRunEnds(int pipe, MayBeDown* down) {
  uint8_t buffer[512];  // an even size: only whole notes are ever read
  for (;;) {
    const ssize_t got = read(pipe, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the run has ended without standing us down
    for (ssize_t i = 0; i + 1 < got; i += 2) {
      const uint8_t code = buffer[i + 1];
      switch (buffer[i]) {
        case kKeyMayBeDown: noteHeld(&down->keys, code, false); break;
        case kKeyUp: noteReleased(&down->keys, code); break;
        case kButtonMayBeDown: noteHeld(&down->buttons, code, false); break;
        case kButtonUp: noteReleased(&down->buttons, code); break;
        case kStandDown: return true;
        default: break;
      }
    }
  }
}

}  // namespace keypress
