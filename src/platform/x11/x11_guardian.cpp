#include "platform/x11/x11_guardian.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>
#include <xcb/xtest.h>

#include "base/clock.h"
#include "platform/x11/x11_connection.h"

namespace keypress {
namespace {

// ---------------------------------------------------------------------------
// The guardian's side: a forked process with memory of its own, so that
// nothing that kills the run (the out-of-memory killer takes every process
// sharing the victim's memory) takes the guardian with it.

// How long the guardian keeps the connection open for its releases to be
// processed: a server grabbed by another client processes nothing until the
// grab ends.
constexpr int kGuardianDeadlineMs = 30000;

// Waits until `fd` is ready for `events` or the deadline: false once it has
// passed.
bool awaitReady(int fd, short events, int64_t deadlineMs) {
  const int64_t left = deadlineMs - monotonicMs();
  if (left <= 0) return false;
  pollfd one = {fd, events, 0};
  poll(&one, 1, static_cast<int>(left));
  return true;
}

// Writes all of `data` within the deadline.
bool sendAll(int socket, const uint8_t* data, size_t size, int64_t deadlineMs) {
  while (size > 0) {
    const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (!awaitReady(socket, POLLOUT, deadlineMs)) return false;
  }
  return true;
}

// Reads what the server sends on the connection (the dead run's replies and
// events first) until the reply to the guardian's GetAtomName of PRIMARY,
// which the run never asks: then the server has processed every request
// before it. Each unit is 32 bytes; replies and generic events carry a
// length of further 4-byte words.
void awaitOwnReply(int socket, int64_t deadlineMs) {
  constexpr uint8_t kReply = 1, kGenericEvent = 35;
  uint8_t buffer[4096];
  size_t have = 0;
  size_t skip = 0;  // bytes of a long unit still to drop
  for (;;) {
    const size_t dropped = skip < have ? skip : have;
    memmove(buffer, buffer + dropped, have - dropped);
    have -= dropped;
    skip -= dropped;
    if (skip == 0 && have >= 32) {
      uint32_t words;
      memcpy(&words, buffer + 4, sizeof words);
      const bool hasLength = buffer[0] == kReply || (buffer[0] & 0x7f) == kGenericEvent;
      // A reply as long as ours is judged only once it is whole: the socket
      // may hand it over in pieces.
      const bool mayBeOurs = buffer[0] == kReply && words == 2;
      if (!mayBeOurs || have >= 40) {
        if (mayBeOurs && buffer[8] == 7 && buffer[9] == 0 &&
            memcmp(buffer + 32, "PRIMARY", 7) == 0) {
          return;
        }
        skip = 32 + (hasLength ? size_t{words} * 4 : 0);
        continue;
      }
    }
    if (!awaitReady(socket, POLLIN, deadlineMs)) return;
    const ssize_t got = recv(socket, buffer + have, sizeof buffer - have, MSG_DONTWAIT);
    if (got == 0) return;  // the server closed the connection
    if (got < 0 && errno != EAGAIN && errno != EINTR) return;
    if (got > 0) have += static_cast<size_t>(got);
  }
}

// Releases every key and button that may still be down, in the run's own
// connection, and waits until the server has processed them.
void releaseForTheDeadRun(int socket, uint8_t xtestOpcode, const MayBeDown& down) {
  uint8_t requests[2 * 256 * sizeof(xcb_test_fake_input_request_t) +
                   sizeof(xcb_get_atom_name_request_t)];
  size_t size = 0;
  auto addRelease = [&](uint8_t type, int detail) {
    xcb_test_fake_input_request_t request = {};
    request.major_opcode = xtestOpcode;
    request.minor_opcode = XCB_TEST_FAKE_INPUT;
    request.length = sizeof request / 4;
    request.type = type;
    request.detail = static_cast<uint8_t>(detail);
    memcpy(requests + size, &request, sizeof request);
    size += sizeof request;
  };
  for (size_t i = down.buttons.count; i-- > 0;) {
    addRelease(XCB_BUTTON_RELEASE, static_cast<int>(down.buttons.keys[i].code));
  }
  for (size_t i = down.keys.count; i-- > 0;) {
    addRelease(XCB_KEY_RELEASE, static_cast<int>(down.keys.keys[i].code));
  }
  if (size == 0) return;
  xcb_get_atom_name_request_t question = {};
  question.major_opcode = XCB_GET_ATOM_NAME;
  question.length = sizeof question / 4;
  question.atom = XCB_ATOM_PRIMARY;
  memcpy(requests + size, &question, sizeof question);
  size += sizeof question;
  const int64_t deadlineMs = monotonicMs() + kGuardianDeadlineMs;
  if (sendAll(socket, requests, size, deadlineMs)) awaitOwnReply(socket, deadlineMs);
}

// The guardian's whole life, once forkGuardian has set it apart.
[[noreturn]] void guard(int socket, int notes, uint8_t xtestOpcode) {
  static MayBeDown down;
  if (!readNotesUntilTheRunEnds(notes, &down)) releaseForTheDeadRun(socket, xtestOpcode, down);
  _exit(0);
}

}  // namespace

const char* startGuardian(GuardianNotes* notes, int socket, uint8_t xtestOpcode) {
  int kept = socket;
  const char* refusal = nullptr;
  const int pipe = forkGuardian(notes, &kept, &refusal);
  if (pipe >= 0) guard(kept, pipe, xtestOpcode);
  return refusal;
}

void handOverToGuardian(const GuardianNotes& notes, int socket) {
  if (notes.pipe < 0) return;
  // Our descriptor now names /dev/null; the socket lives on in the guardian.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return;
  dup2(devNull, socket);
  close(devNull);
}

}  // namespace keypress
