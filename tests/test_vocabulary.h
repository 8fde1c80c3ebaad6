// What the tool must do, in the suite's own words: the facts every test
// states about the tool, written down once and independently of the tool's
// constants, so that a wrong constant in the tool cannot hide behind the
// same constant here. No test framework: the GoogleTest suites, the X suite
// and the fuzzer all read it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/event_services.h"
#include "synth/key_map.h"

namespace keypress_test {

// The modifier bits as the platform defines them.
constexpr CGEventFlags kCmd = 0x00100000;
constexpr CGEventFlags kAlt = 0x00080000;
constexpr CGEventFlags kCtrl = 0x00040000;
constexpr CGEventFlags kShift = 0x00020000;

// One key transition of a chord, by the platform's virtual key code.
struct Transition {
  CGKeyCode keyCode;
  bool keyDown;
};

// Command-V: Command down, V down, V up, Command up.
constexpr Transition kPasteChord[] = {{55, true}, {9, true}, {9, false}, {55, false}};
// The flags the paste's posts carry: exactly Command on the first three,
// whatever the user holds; the Command key-up goes out as created, with
// `held` (the user's modifiers).
constexpr CGEventFlags pasteFlags(size_t post, CGEventFlags held) {
  return post < 3 ? kCmd : held;
}
// `key c cmd`: C down and up, both with exactly Command.
constexpr Transition kCommandCChord[] = {{8, true}, {8, false}};

// The three actions as the suite runs them, each with what it must do. One
// table for every harness: a new action, or a change to one, is a row here.
struct Action {
  std::vector<std::string> args;  // after the program's name
  // Events created and posted, each once; released after them: the events,
  // then the source.
  size_t posts;
  std::string creationFailure;  // the line when an event cannot be created
  std::vector<Transition> chord;  // its key transitions; none for a scroll

  // Objects released by a whole run: every event, then the source.
  size_t releases() const { return posts + 1; }
};

// paste; key c cmd; scroll 0 -3.
const std::vector<Action>& actions();

// The action's words joined by spaces: "key c cmd".
std::string actionText(const Action& action);

// The least time between two consecutive posts of one action.
constexpr int64_t kMinPauseNs = 15 * 1000 * 1000;
constexpr uint32_t kMinPauseMs = 15;

// The number of key names: the key table's, wherever the tests count names.
constexpr size_t kKeyNameCount = keypress::kKeyMap.size();

// The line a run that may not post writes, spelled out here for the system
// the suite is built for rather than taken from the tool.
std::string refusalLine();

// Whether a run sent `signal` ended as it must. A signal that leaves before
// the action's last post ends the run, once the action is whole; one that
// came too late (after the last post, or never sent) may find the run
// already ended, with status 0.
bool endedAsSignalled(int signal, bool cameTooLate, int endingSignal, int exitCode);

// A signal whose default action would end or stop the tool.
struct EndingSignal {
  int signal;
  const char* name;  // without "SIG"
  bool stops;        // its default action stops the process
};

// Every signal whose default would end or stop the tool on the system the
// suite is built for, the real-time ones by their first two and their last
// two.
std::vector<EndingSignal> endingOrStoppingSignals();

// `text` with every byte outside printable ASCII (and the quote and
// backslash) written as \xNN, in double quotes.
std::string quoted(const std::string& text);

// "" when `actual` is `expected`; otherwise where they part and a little of
// each from there, without dumping either whole.
std::string textBreach(const std::string& what, const std::string& actual,
                       const std::string& expected);

}  // namespace keypress_test
