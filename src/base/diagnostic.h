// The one-line diagnostic: the tool's only way of saying what went wrong.
#pragma once

#include <string_view>

namespace keypress {

// Writes `text`, then `detail`, then one newline to standard error, as one
// line handed to the system in a single call. When the system takes only a
// part (a signal, a full non-blocking pipe), the rest follows, so a reader
// never sees a cut line. `detail` is data, copied byte for byte; nothing in
// it is interpreted. A closed, full or reader-less standard error loses the
// line but never ends the process (no SIGPIPE) and never changes the status.
void writeDiagnosticLine(std::string_view text, std::string_view detail = {});

}  // namespace keypress
