/*
 * Gives a child process a known signal state and builds the launcher words from an environment
 * variable, looking up the first word on PATH only when it has no slash.
 */
#include "child_setup.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace keypress_test {
namespace {

std::vector<std::string> splitAtSpaces(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = text; ; ++c) {
    // The terminator closes a word just as a space does, so the last word is kept. Repeated spaces
    // add no empty words: " a  b" gives "a" and "b".
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  return words;
}

std::string findOnPath(const std::string& program) {
  const char* path = getenv("PATH");
  const std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= directories.size();) {
    size_t end = directories.find(':', start);
    // The last directory has no colon after it. Ending it at the size puts start one past the
    // size, which ends the loop.
    if (end == std::string::npos) end = directories.size();
    const std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // Found nowhere, the bare name goes back, so launcherWords still returns a launcher rather than
  // none.
  return program;
}

}  // namespace

void resetSignalsInChild() {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  // An ignored signal stays ignored across exec, and the desktop suites' main ignores SIGPIPE.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    sigaction(sig, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  // The blocked mask survives exec too. It is cleared last, so that a pending signal from the list
  // above meets the default action.
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<std::string> launcherWords(const char* variable) {
  const char* text = getenv(variable);
  std::vector<std::string> words = splitAtSpaces(text != nullptr ? text : "");
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    words[0] = findOnPath(words[0]);
  }
  return words;
}

}  // namespace keypress_test
