#include "platform/wayland/virtual_keyboard_guardian.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/clock.h"
#include "platform/linux/run_deadline.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {
namespace {

// How long the guardian waits for the compositor to read what is on the
// connection: longer than a run's waits, since no one waits for it.
constexpr int kReadWithinMs = 10000;

// Ends the connection once the compositor has read everything on it (the
// run's last requests and ours), 10 s at most: a compositor that sees a
// client hang up drops what it has not read yet, while the end of our
// writing reaches it behind what came before. Once it has read to the end
// it lets the client go, which ends our reading.
void closeOnceTheCompositorHasRead(int socket) {
  shutdown(socket, SHUT_WR);
  const int64_t deadlineMs = monotonicMs() + kReadWithinMs;
  char unread[4096];
  for (int64_t left = kReadWithinMs; left > 0; left = deadlineMs - monotonicMs()) {
    pollfd readable = {socket, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
    const ssize_t got = recv(socket, unread, sizeof unread, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

// Releases `keys`, newest first (a chord's modifiers last), and clears the
// modifiers, on the run's keyboard.
void releaseForTheDeadRun(const HeldKeys& keys, zwp_virtual_keyboard_v1* keyboard) {
  if (keys.count == 0) return;
  const auto now = static_cast<uint32_t>(monotonicMs());
  for (size_t i = keys.count; i-- > 0;) {
    zwp_virtual_keyboard_v1_key(keyboard, now, keys.keys[i].code,
                                WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
}

// The guardian's whole life, once forkGuardian has set it apart. The
// library's state is the run's at the fork, its socket the run's: the
// connection's descriptor must keep its number.
[[noreturn]] void guard(int notes, int socket, wl_display* display,
                        zwp_virtual_keyboard_v1* keyboard) {
  const int number = wl_display_get_fd(display);
  if (socket != number && dup2(socket, number) < 0) _exit(0);
  static MayBeDown down;
  if (!readNotesUntilTheRunEnds(notes, &down)) {
    // Its flush has a whole bound of its own, from the run's end.
    restartRunWaitsInThisProcess(kGuardianWaitMs);
    releaseForTheDeadRun(down.keys, keyboard);
    if (flushRequests(display) == Answer::kAnswered) {
      closeOnceTheCompositorHasRead(number);
    }
  }
  _exit(0);
}

}  // namespace

const char* startVirtualKeyboardGuardian(GuardianNotes* notes, wl_display* display,
                                         zwp_virtual_keyboard_v1* keyboard) {
  // A guardian gone is no reason to end the run.
  signal(SIGPIPE, SIG_IGN);
  int socket = wl_display_get_fd(display);
  const char* refusal = nullptr;
  const int pipe = forkGuardian(notes, &socket, &refusal);
  if (pipe >= 0) guard(pipe, socket, display, keyboard);
  return refusal;
}

}  // namespace keypress
