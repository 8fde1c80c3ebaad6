// The one-line diagnostic: the tool's only way of saying what went wrong.
#pragma once

#include <stddef.h>

#include <string_view>

namespace keypress {

// The longest line written, newline included: the least PIPE_BUF any POSIX
// system has. A pipe that has room at all takes a write this long whole and
// at once, so the line is never cut and the write never waits on a pipe that
// polled writable.
constexpr size_t kMaxDiagnosticLine = 512;

// How long the line may wait, in all, for room on standard error.
constexpr int kDiagnosticWaitMs = 1000;

// Writes `text`, then `detail`, then one newline to standard error, as one
// line. `text` is the tool's own constant. `detail` is data from the caller
// (a key name), shown so that it can neither end the line nor drive a
// terminal: a backslash is written "\\", newline, tab and carriage return
// "\n", "\t" and "\r", and every other byte below 0x20, 0x7f, C1 control
// characters, the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) and every byte that is not part of valid UTF-8
// as "\x" and two lower-case hexadecimal digits, a byte at a time;
// printable UTF-8 is copied as it is. When the escaped line would be longer
// than kMaxDiagnosticLine, `detail` is cut at the end of a character or
// escape and "..." put in its place.
//
// The line waits at most kDiagnosticWaitMs for room (a full pipe nobody
// reads, a terminal stopped with Ctrl-S or with a little room and no
// reader), then is given up, whatever standard error is: no write can sleep
// (a pipe or terminal is written through a non-blocking description of the
// tool's own, where the system gives one, else in pieces it has room for),
// and the descriptor's flags are never touched, since the caller shares
// them. The line goes out only where the caller's descriptor was opened for
// writing: one opened for reading only (or O_PATH) gets nothing, and a
// description of the tool's own is opened with the caller's access mode,
// never more. Any descriptor number works. A closed, full, read-only or
// reader-less standard error loses the line but never ends the process (no
// SIGPIPE) and never changes the status.
void writeDiagnosticLine(std::string_view text, std::string_view detail = {});

// writeDiagnosticLine onto `fd`: for a platform that keeps a library's own
// words off standard error for a while and writes the tool's line to the
// standard error it set aside. Async-signal-safe, so that a deadline's
// signal handler may write the run's last line.
void writeDiagnosticLineTo(int fd, std::string_view text,
                           std::string_view detail = {});

}  // namespace keypress
