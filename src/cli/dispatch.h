// The command grammar and the permission gate.
#pragma once

#include <string_view>

#include "base/exit_status.h"

namespace keypress {

enum class Command { kWrongShape, kPaste, kKeyPress, kScroll };

// A command line judged by its shape alone; the arguments are the caller's
// own strings, not copies.
struct CommandLine {
  Command command;
  std::string_view first;   // key: keyName;      scroll: dxText
  std::string_view second;  // key: modifierList; scroll: dyText
};

// Judges the shape of `argv` (argument 0, the program path, is ignored):
//   paste                    -> paste
//   key <name> [<modifiers>] -> key press, modifiers "" when absent
//   scroll <dx> <dy>         -> scroll
// Words are compared exactly and case-sensitively; anything else, including
// no arguments at all, is the wrong shape.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The whole run: first, closed standard descriptors are opened onto
// /dev/null (see keepStandardDescriptorsOpen). Then a wrong shape gets the usage text and status 2 without the
// permission being asked. Otherwise the permission is asked once, before any
// argument is judged or any platform object created; without it, the
// permission message and status 1. Then the chosen action runs and its status
// is returned unchanged.
ExitStatus runCommandLine(int argc, const char* const* argv);

}  // namespace keypress
