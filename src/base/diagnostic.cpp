#include "base/diagnostic.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "base/clock.h"

namespace keypress {
namespace {

// One character of `detail` as shown: itself, or its escape.
struct Piece {
  char bytes[4];
  size_t length;    // bytes shown
  size_t consumed;  // bytes of `detail` it stands for
};

// The bidirectional formatting characters (Unicode's Bidi_Control): marks,
// embeddings, overrides and isolates. Shown as they are, they reorder what
// a terminal shows of the rest of the line.
struct CodePointRange {
  uint32_t first;
  uint32_t last;
};
constexpr CodePointRange kBidiControls[] = {
    {0x061c, 0x061c},  // ARABIC LETTER MARK
    {0x200e, 0x200f},  // LEFT-TO-RIGHT and RIGHT-TO-LEFT MARK
    {0x202a, 0x202e},  // the embeddings, their end, the overrides
    {0x2066, 0x2069},  // the isolates and their end
};

bool isBidiControl(uint32_t codePoint) {
  for (const CodePointRange& range : kBidiControls) {
    if (codePoint >= range.first && codePoint <= range.last) return true;
  }
  return false;
}

// The code point of the valid UTF-8 sequence of `length` bytes at `bytes`.
uint32_t codePointOf(const char* bytes, size_t length) {
  constexpr unsigned char kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  uint32_t codePoint = static_cast<unsigned char>(bytes[0]) & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) {
    codePoint = codePoint << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3fu);
  }
  return codePoint;
}

// The length of the valid, printable UTF-8 character that starts at
// `at`, or 0. Overlong forms, surrogates, code points past U+10FFFF, cut
// sequences, the C1 controls (which some terminals obey as 8-bit escape
// sequences) and the bidirectional controls are not printable.
size_t printableCharacterLength(std::string_view detail, size_t at) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(detail[at + i]);
  };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7f) return 1;
  size_t length = 0;
  unsigned char low = 0x80;  // the bounds of the second byte
  unsigned char high = 0xbf;
  if (lead == 0xc2) {
    length = 2;
    low = 0xa0;  // U+0080..U+009F are the C1 controls
  } else if (lead >= 0xc3 && lead <= 0xdf) {
    length = 2;
  } else if (lead == 0xe0) {
    length = 3;
    low = 0xa0;
  } else if ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef) {
    length = 3;
  } else if (lead == 0xed) {
    length = 3;
    high = 0x9f;  // past it, the surrogates
  } else if (lead == 0xf0) {
    length = 4;
    low = 0x90;
  } else if (lead >= 0xf1 && lead <= 0xf3) {
    length = 4;
  } else if (lead == 0xf4) {
    length = 4;
    high = 0x8f;
  } else {
    return 0;
  }
  if (detail.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return isBidiControl(codePointOf(detail.data() + at, length)) ? 0 : length;
}

Piece pieceAt(std::string_view detail, size_t at) {
  Piece piece = {};
  const char c = detail[at];
  const size_t printable = c == '\\' ? 0 : printableCharacterLength(detail, at);
  if (printable > 0) {
    memcpy(piece.bytes, detail.data() + at, printable);
    piece.length = piece.consumed = printable;
    return piece;
  }
  piece.consumed = 1;
  piece.bytes[0] = '\\';
  const char shortForm = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : c == '\r' ? 'r' : 0;
  if (shortForm != 0) {
    piece.bytes[1] = shortForm;
    piece.length = 2;
    return piece;
  }
  constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  piece.bytes[1] = 'x';
  piece.bytes[2] = kHex[byte >> 4];
  piece.bytes[3] = kHex[byte & 0xf];
  piece.length = 4;
  return piece;
}

// Whether what is left of `detail` from `at` on, escaped, fits in `room`.
// Looks at no more of it than `room` can hold.
bool restFits(std::string_view detail, size_t at, size_t room) {
  while (at < detail.size()) {
    const Piece piece = pieceAt(detail, at);
    if (piece.length > room) return false;
    room -= piece.length;
    at += piece.consumed;
  }
  return true;
}

// The whole line, newline included, into `line`; returns its length.
size_t formatLine(std::string_view text, std::string_view detail,
                  char (&line)[kMaxDiagnosticLine]) {
  constexpr std::string_view kCut = "...";
  constexpr size_t kRoom = kMaxDiagnosticLine - 1;  // the newline's byte
  size_t used = text.size() < kRoom - kCut.size() ? text.size() : kRoom - kCut.size();
  memcpy(line, text.data(), used);
  for (size_t at = 0; at < detail.size();) {
    const Piece piece = pieceAt(detail, at);
    if (used + piece.length > kRoom - kCut.size() &&
        !restFits(detail, at, kRoom - used)) {
      memcpy(line + used, kCut.data(), kCut.size());
      used += kCut.size();
      break;
    }
    memcpy(line + used, piece.bytes, piece.length);
    used += piece.length;
    at += piece.consumed;
  }
  line[used++] = '\n';
  return used;
}

// Waits, until `deadlineMs` at the latest, for room on `fd`.
bool waitForRoom(int fd, int64_t deadlineMs) {
  for (;;) {
    const int64_t remainingMs = deadlineMs - monotonicMs();
    if (remainingMs <= 0) return false;
#if defined(__APPLE__)
    // macOS's poll does not support devices, and a terminal is one.
    if (fd >= FD_SETSIZE) return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    timeval timeout = {static_cast<time_t>(remainingMs / 1000),
                       static_cast<suseconds_t>(remainingMs % 1000 * 1000)};
    const int ready = select(fd + 1, nullptr, &writable, nullptr, &timeout);
#else
    pollfd one = {fd, POLLOUT, 0};
    const int ready = poll(&one, 1, static_cast<int>(remainingMs));
    if (ready > 0 && (one.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
        (one.revents & POLLOUT) == 0) {
      return false;  // closed, or nobody reads
    }
#endif
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;  // deadline, or closed
  }
}

// How the line goes out without ever sleeping in a write: through `fd`
// itself where a write cannot wait (a file, a socket asked per call), else
// through a non-blocking description of our own, else in pieces small
// enough that room seen is room enough.
struct Writer {
  int fd;
  bool ownsFd;    // fd is ours, opened non-blocking, closed at the end
  bool isSocket;  // sent with MSG_DONTWAIT
  size_t piece;   // the most one write may take
};

// The access the caller's open file description of `fd` grants for
// writing, O_WRONLY or O_RDWR, or -1 where it grants none (opened for
// reading only, O_PATH, or not open): the line never goes out through more
// than the caller handed over.
int writeAccess(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  const int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR ? access : -1;
}

bool isTerminal(int fd) {
  termios settings;
  return tcgetattr(fd, &settings) == 0;
}

// A second, non-blocking open file description of the pipe or terminal
// `fd` names, with the caller's `access` (O_WRONLY or O_RDWR), so that the
// caller's own flags are never touched; -1 where there is none to be had.
// Never for a pseudo-terminal's controlling side, whose reopening makes a
// new terminal.
#if defined(__linux__)
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}
#endif

int reopenNonBlocking(int fd, const struct stat& status, bool terminal, int access) {
#if defined(__linux__)
  unsigned ptyNumber;
  if (terminal && ioctl(fd, TIOCGPTN, &ptyNumber) == 0) return -1;
  char path[32] = "/proc/self/fd/";
  size_t at = strlen(path);
  char digits[12];
  size_t count = 0;
  for (unsigned n = static_cast<unsigned>(fd); count == 0 || n > 0; n /= 10) {
    digits[count++] = static_cast<char>('0' + n % 10);
  }
  while (count > 0) path[at++] = digits[--count];
  path[at] = 0;
  const int own = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat ownStatus;
  if (fstat(own, &ownStatus) != 0 || !sameFile(status, ownStatus)) {
    close(own);
    return -1;
  }
  return own;
#else
  (void)fd;
  (void)status;
  (void)terminal;
  (void)access;
  return -1;
#endif
}

Writer writerFor(int fd) {
  const int access = writeAccess(fd);
  struct stat status;
  if (access < 0 || fstat(fd, &status) != 0) return {-1, false, false, 0};
  if (S_ISSOCK(status.st_mode)) return {fd, false, true, kMaxDiagnosticLine};
  const bool terminal = S_ISCHR(status.st_mode) && isTerminal(fd);
  if (S_ISFIFO(status.st_mode) || terminal) {
    const int own = reopenNonBlocking(fd, status, terminal, access);
    if (own >= 0) return {own, true, false, kMaxDiagnosticLine};
  }
  // A terminal may have room for a single byte only. A pipe with room takes
  // a line no longer than PIPE_BUF whole and at once; files and other
  // devices (/dev/null) never wait for a reader.
  return {fd, false, false, terminal ? 1 : kMaxDiagnosticLine};
}

ssize_t writePiece(const Writer& writer, const char* bytes, size_t size) {
  if (size > writer.piece) size = writer.piece;
  if (!writer.isSocket) return write(writer.fd, bytes, size);
#if defined(MSG_NOSIGNAL)
  return send(writer.fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
#else
  return send(writer.fd, bytes, size, MSG_DONTWAIT);
#endif
}

// Writes `bytes` to `fd`, all within `waitMs`, each write only once `fd`
// reports room and none of them able to sleep.
void writeWithin(int fd, const char* bytes, size_t left, int waitMs) {
  const int64_t deadlineMs = monotonicMs() + waitMs;
  const Writer writer = writerFor(fd);
  if (writer.fd < 0) return;
  while (left > 0 && waitForRoom(writer.fd, deadlineMs)) {
    const ssize_t written = writePiece(writer, bytes, left);
    if (written > 0) {
      bytes += written;
      left -= static_cast<size_t>(written);
    } else if (written < 0 && errno != EINTR && errno != EAGAIN &&
               errno != EWOULDBLOCK) {
      break;  // closed, full or broken: the line is lost, the status is not.
    }
  }
  if (writer.ownsFd) close(writer.fd);
}

}  // namespace

void writeDiagnosticLine(std::string_view text, std::string_view detail) {
  writeDiagnosticLineTo(STDERR_FILENO, text, detail);
}

void writeDiagnosticLineTo(int fd, std::string_view text,
                           std::string_view detail) {
  char line[kMaxDiagnosticLine];
  const size_t length = formatLine(text, detail, line);
  // A reader that has gone away must not kill us with SIGPIPE: the exit
  // status is the caller's answer and has to survive a lost message.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  const bool ignoring = sigaction(SIGPIPE, &ignore, &previous) == 0;
  writeWithin(fd, line, length, kDiagnosticWaitMs);
  if (ignoring) {
    // With SIGPIPE blocked (a mask inherited from the parent, say), the
    // signal stays pending even while ignored; setting SIG_IGN once more
    // discards it, so it cannot strike once the mask is lifted.
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
  }
}

}  // namespace keypress
