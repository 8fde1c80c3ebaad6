#include "platform/x11/x11_guardian.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>
#include <xcb/xtest.h>

#include "platform/x11/light_child.h"
#include "platform/x11/x11_connection.h"

namespace keypress {
namespace {

// A note is two bytes, written whole into the pipe (a pipe never splits a
// write this small): what happened, and the key code or button.
enum Note : uint8_t {
  kKeyMayBeDown = 'K',
  kKeyUp = 'k',
  kButtonMayBeDown = 'B',
  kButtonUp = 'b',
  kStandDown = 'E',
};

// How long the guardian keeps the connection open for its releases to be
// processed: a server grabbed by another client processes nothing until the
// grab ends.
constexpr int kGuardianDeadlineMs = 30000;

void sendNotes(const XGuardian& guardian, const void* notes, size_t size) {
  if (guardian.notes < 0 || size == 0) return;
  // The guardian reads as fast as a run writes; a dead guardian is no
  // reason to stop the run (SIGPIPE is ignored by then).
  while (write(guardian.notes, notes, size) < 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// The guardian's side. It runs as a light child (light_child.h), which may
// share the run's memory: raw system calls only, its state on its own
// stack, and nothing of the run's read after its start but the start
// itself.

// What the guardian starts with; written once, before it starts.
struct GuardianStart {
  int socket;
  int notes;    // the guardian's end of the pipe
  int runsEnd;  // the run's end, which the guardian closes
  uint8_t xtestOpcode;
};
GuardianStart gGuardianStart;

// The guardian's stack, used by nothing else. Left untouched (and so
// costing nothing) by a run whose guardian is forked.
alignas(64) uint8_t gGuardianStack[64 * 1024];

int64_t clockMs() {
  timespec now = {};
  rawSyscall(SYS_clock_gettime, CLOCK_MONOTONIC, reinterpret_cast<long>(&now));
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits until `fd` is ready for `events` or the deadline: false once it has
// passed.
bool awaitReady(int fd, short events, int64_t deadline) {
  const int64_t left = deadline - clockMs();
  if (left <= 0) return false;
  pollfd one = {fd, events, 0};
  timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
  rawSyscall(SYS_ppoll, reinterpret_cast<long>(&one), 1, reinterpret_cast<long>(&wait));
  return true;
}

// A descriptor above the standard streams, which are about to be replaced.
int aboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  const long moved = rawSyscall(SYS_fcntl, fd, F_DUPFD, 3);
  return moved >= 0 ? static_cast<int>(moved) : fd;
}

// Keeps only `socket` and `notes`: standard streams on /dev/null (the
// caller may be reading the run's until they close), nothing else.
void dropInheritedDescriptors(int socket, int notes) {
  const long devNull = rawSyscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR);
  for (long fd = 0; fd <= 2; ++fd) {
    if (devNull >= 0 && devNull != fd) rawSyscall(SYS_dup3, devNull, fd, 0);
  }
  if (devNull > 2) rawSyscall(SYS_close, devNull);
  const long low = socket < notes ? socket : notes;
  const long high = socket < notes ? notes : socket;
  if (low > 3) rawSyscall(SYS_close_range, 3, low - 1, 0);
  if (high > low + 1) rawSyscall(SYS_close_range, low + 1, high - 1, 0);
  rawSyscall(SYS_close_range, high + 1, ~0u, 0);
}

// Writes all of `data` within the deadline.
bool sendAll(int socket, const uint8_t* data, size_t size, int64_t deadline) {
  while (size > 0) {
    const long sent = rawSyscall(SYS_sendto, socket, reinterpret_cast<long>(data),
                                 static_cast<long>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && sent != -EAGAIN && sent != -EINTR) return false;
    if (!awaitReady(socket, POLLOUT, deadline)) return false;
  }
  return true;
}

// Reads what the server sends on the connection (the dead run's replies and
// events first) until the reply to the guardian's GetAtomName of PRIMARY,
// which the run never asks: then the server has processed every request
// before it. Each unit is 32 bytes; replies and generic events carry a
// length of further 4-byte words.
void awaitOwnReply(int socket, int64_t deadline) {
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
    if (!awaitReady(socket, POLLIN, deadline)) return;
    const long got = rawSyscall(SYS_recvfrom, socket, reinterpret_cast<long>(buffer + have),
                                static_cast<long>(sizeof buffer - have), MSG_DONTWAIT);
    if (got == 0) return;  // the server closed the connection
    if (got < 0 && got != -EAGAIN && got != -EINTR) return;
    if (got > 0) have += static_cast<size_t>(got);
  }
}

// Releases every key and button that may still be down, in the run's own
// connection, and waits until the server has processed them.
void releaseForTheDeadRun(int socket, uint8_t xtestOpcode, const bool (&keys)[256],
                          const bool (&buttons)[256]) {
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
  for (int code = 0; code < 256; ++code) {
    if (keys[code]) addRelease(XCB_KEY_RELEASE, code);
    if (buttons[code]) addRelease(XCB_BUTTON_RELEASE, code);
  }
  if (size == 0) return;
  xcb_get_atom_name_request_t question = {};
  question.major_opcode = XCB_GET_ATOM_NAME;
  question.length = sizeof question / 4;
  question.atom = XCB_ATOM_PRIMARY;
  memcpy(requests + size, &question, sizeof question);
  size += sizeof question;
  const int64_t deadline = clockMs() + kGuardianDeadlineMs;
  if (sendAll(socket, requests, size, deadline)) awaitOwnReply(socket, deadline);
}

[[noreturn]] void guard(void* argument) {
  const GuardianStart start = *static_cast<const GuardianStart*>(argument);
  rawSyscall(SYS_close, start.runsEnd);
  rawSyscall(SYS_setsid);
  // Staying in the caller's directory if this fails only keeps it busy a
  // little longer.
  rawSyscall(SYS_chdir, reinterpret_cast<long>("/"));
  const int socket = aboveStandardStreams(start.socket);
  const int notes = aboveStandardStreams(start.notes);
  dropInheritedDescriptors(socket, notes);
  bool keys[256] = {};
  bool buttons[256] = {};
  uint8_t buffer[512];  // an even size: only whole notes are ever read
  for (;;) {
    const long got = rawSyscall(SYS_read, notes, reinterpret_cast<long>(buffer), sizeof buffer);
    if (got == -EINTR) continue;
    if (got <= 0) break;  // the run has ended without standing us down
    for (long i = 0; i + 1 < got; i += 2) {
      const uint8_t code = buffer[i + 1];
      switch (buffer[i]) {
        case kKeyMayBeDown: keys[code] = true; break;
        case kKeyUp: keys[code] = false; break;
        case kButtonMayBeDown: buttons[code] = true; break;
        case kButtonUp: buttons[code] = false; break;
        case kStandDown: rawExit(0);
        default: break;
      }
    }
  }
  releaseForTheDeadRun(socket, start.xtestOpcode, keys, buttons);
  rawExit(0);
}

}  // namespace

void startGuardian(XGuardian* guardian, int socket, uint8_t xtestOpcode) {
  guardian->notes = -1;
  guardian->unconfirmedCount = 0;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  gGuardianStart = {socket, pipeEnds[0], pipeEnds[1], xtestOpcode};
  const pid_t pid = startLightChild(guard, &gGuardianStart, gGuardianStack,
                                    sizeof gGuardianStack);
  close(pipeEnds[0]);
  if (pid < 0) {
    close(pipeEnds[1]);
    return;
  }
  guardian->notes = pipeEnds[1];
}

void guardianNotePress(XGuardian* guardian, HeldKind kind, uint8_t code) {
  const uint8_t note[2] = {kind == HeldKind::kKey ? kKeyMayBeDown : kButtonMayBeDown, code};
  sendNotes(*guardian, note, sizeof note);
}

void guardianNoteRelease(XGuardian* guardian, HeldKind kind, uint8_t code) {
  constexpr size_t kRoom = sizeof guardian->unconfirmed / sizeof guardian->unconfirmed[0];
  if (guardian->notes < 0 || guardian->unconfirmedCount == kRoom) {
    return;  // stays "may be down": releasing it again does no harm
  }
  uint8_t* note = guardian->unconfirmed[guardian->unconfirmedCount++];
  note[0] = kind == HeldKind::kKey ? kKeyUp : kButtonUp;
  note[1] = code;
}

void guardianNoteProcessed(XGuardian* guardian) {
  sendNotes(*guardian, guardian->unconfirmed,
            guardian->unconfirmedCount * sizeof guardian->unconfirmed[0]);
  guardian->unconfirmedCount = 0;
}

void guardianStandDown(XGuardian* guardian) {
  if (guardian->notes < 0) return;
  const uint8_t note[2] = {kStandDown, 0};
  sendNotes(*guardian, note, sizeof note);
  close(guardian->notes);
  guardian->notes = -1;
}

void handOverToGuardian(const XGuardian& guardian, int socket) {
  if (guardian.notes < 0) return;
  // Our descriptor now names /dev/null; the socket lives on in the guardian.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return;
  dup2(devNull, socket);
  close(devNull);
}

}  // namespace keypress
