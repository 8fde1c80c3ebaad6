/*
 * Sorts the argument vector into one action and turns that action's outcome into the exit status.
 * The parser looks only at the word count and the first word; key names, modifiers and amounts go
 * on as unparsed text for the chosen action to judge. The views in the parsed line point into
 * `argv`, so they hold only as long as it does.
 */
#include "cli/dispatch.h"

#include "base/diagnostic.h"
#include "base/standard_descriptors.h"
#include "cli/usage.h"
#include "platform/event_services.h"
#include "synth/key_press.h"
#include "synth/paste.h"
#include "synth/scroll.h"

namespace keypress {

CommandLine parseCommandLine(int argc, const char* const* argv) {
  const int count = argc > 0 ? argc - 1 : 0;  // argc is 0 under a bare execve
  if (count == 1 && std::string_view(argv[1]) == "paste") {
    return {Command::kPaste, {}, {}};
  }
  if (count == 2 || count == 3) {
    const std::string_view word = argv[1];
    if (word == "key") {
      // `key a` and `key a ""` both give an empty second view, so the action cannot tell them
      // apart.
      return {Command::kKeyPress, argv[2], count == 3 ? argv[3] : ""};
    }
    if (word == "scroll" && count == 3) {
      return {Command::kScroll, argv[2], argv[3]};
    }
  }
  // `scroll 3` lands here too: its count of 2 passes the outer test but not the inner one.
  return {Command::kWrongShape, {}, {}};
}

ExitStatus runCommandLine(int argc, const char* const* argv) {
  keepStandardDescriptorsOpen();
  const CommandLine line = parseCommandLine(argc, argv);
  if (line.command == Command::kWrongShape) {
    writeUsage();
    return ExitStatus::kCommandLineError;
  }
  // Only asks: prompting is the user's business, in the system's settings.
  if (!CGPreflightPostEventAccess()) {
    writeDiagnosticLine(eventAccessRefusal());
    return ExitStatus::kPlatformFailed;
  }
  switch (line.command) {
    case Command::kPaste:
      return runPaste();
    case Command::kKeyPress:
      return runKeyPress(line.first, line.second);
    case Command::kScroll:
      return runScroll(line.first, line.second);
    case Command::kWrongShape:
      break;
  }
  return ExitStatus::kCommandLineError;  // not reached: handled above
}

}  // namespace keypress
