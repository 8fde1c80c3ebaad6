/*
 * Supplies the expected values and small text helpers that the test harnesses share. The tables
 * give one row per action or signal, so a harness can loop over them, while the text functions
 * turn arbitrary bytes into readable failure messages. textBreach relies on quoted for this.
 * Nothing here keeps state apart from the action table, which is built once on first use.
 */
#include "test_vocabulary.h"

#include <signal.h>
#include <stdio.h>

namespace keypress_test {

std::string refusalLine() {
#if defined(__APPLE__)
  return "macOS Accessibility permission is not active\n";
#else
  // The stand-in answers as the Linux build does in a session with no
  // display.
  return "cannot post events: no display (neither WAYLAND_DISPLAY nor DISPLAY "
         "is set)\n";
#endif
}

bool endedAsSignalled(int signal, bool cameTooLate, int endingSignal, int exitCode) {
  // An ending signal of 0 means a normal exit. With `cameTooLate` false such an exit is a failure
  // even with code 0; with it true, code 0 passes and any other code fails.
  return endingSignal == signal || (cameTooLate && endingSignal == 0 && exitCode == 0);
}

std::vector<EndingSignal> endingOrStoppingSignals() {
  // SIGKILL and SIGSTOP are not listed; a process cannot catch, block or ignore either.
  std::vector<EndingSignal> rows = {
      {SIGHUP, "HUP", false},   {SIGINT, "INT", false},       {SIGQUIT, "QUIT", false},
      {SIGTERM, "TERM", false}, {SIGUSR1, "USR1", false},     {SIGUSR2, "USR2", false},
      {SIGALRM, "ALRM", false}, {SIGVTALRM, "VTALRM", false}, {SIGPROF, "PROF", false},
      {SIGPIPE, "PIPE", false}, {SIGABRT, "ABRT", false},     {SIGTRAP, "TRAP", false},
      {SIGSYS, "SYS", false},   {SIGXCPU, "XCPU", false},     {SIGXFSZ, "XFSZ", false},
      {SIGTSTP, "TSTP", true},  {SIGTTIN, "TTIN", true},      {SIGTTOU, "TTOU", true},
  };
#ifdef SIGPOLL
  rows.push_back({SIGPOLL, "IO/POLL", false});
#endif
#ifdef SIGPWR
  rows.push_back({SIGPWR, "PWR", false});
#endif
#ifdef SIGSTKFLT
  rows.push_back({SIGSTKFLT, "STKFLT", false});
#endif
#ifdef SIGEMT
  rows.push_back({SIGEMT, "EMT", false});
#endif
#ifdef SIGRTMIN
  // The real-time limits need not be compile-time constants, so these rows are added at run time.
  rows.push_back({SIGRTMIN, "RTMIN", false});
  rows.push_back({SIGRTMIN + 1, "RTMIN+1", false});
  rows.push_back({SIGRTMAX - 1, "RTMAX-1", false});
  rows.push_back({SIGRTMAX, "RTMAX", false});
#endif
  return rows;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char byte : text) {
    // Where char is signed, byte 0xe9 would be negative and print as ffffffe9 instead of e9.
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string textBreach(const std::string& what, const std::string& actual,
                       const std::string& expected) {
  if (actual == expected) return "";
  // Ends as the length of the common prefix: 2 for "abc" and "abd". If one text begins the other,
  // it is the shorter length, and that side is shown as empty quotes.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return what + " differs from byte " + std::to_string(at) + " (" +
         std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size()) +
         "): " + quoted(actual.substr(at, 60)) + " instead of " + quoted(expected.substr(at, 60)) +
         "; ";
}

const std::vector<Action>& actions() {
  // `posts` must equal the chord's length wherever there is a chord: 4 for paste, 2 for the key
  // press.
  static const std::vector<Action> kActions = {
      {{"paste"}, 4, "cannot create paste shortcut", {std::begin(kPasteChord), std::end(kPasteChord)}},
      {{"key", "c", "cmd"}, 2, "cannot create key event",
       {std::begin(kCommandCChord), std::end(kCommandCChord)}},
      {{"scroll", "0", "-3"}, 1, "cannot create scroll event", {}},
  };
  return kActions;
}

std::string actionText(const Action& action) {
  std::string text;
  for (const std::string& word : action.args) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace keypress_test
