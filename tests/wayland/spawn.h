// Starting the suite's child processes: the compositors, the observer and
// the tool. Kept to this one small file so that the suite can move to a
// shared process runner without touching the tests.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wayland_test {

struct SpawnRequest {
  std::vector<std::string> argv;
  // Variables set (a value) or removed (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> environment;
  // When set, the child drops to this user and group before exec (as root).
  std::optional<uid_t> user;
  std::optional<gid_t> group;
  std::string workingDirectory;  // empty: the suite's own
  // When set, standard output and error go to this file (appended), not to
  // pipes: for a long-lived child whose output nobody reads as it comes.
  std::string logFile;
};

struct Spawned {
  pid_t pid = -1;
  int in = -1;   // the child's standard input, for writing
  int out = -1;  // its standard output, for reading
  int err = -1;  // its standard error, for reading
};

// Starts the child with its three standard streams on pipes (or the log
// file). On failure
// returns false with the reason in `why`.
bool spawn(const SpawnRequest& request, Spawned* child, std::string* why);

struct Ending {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  bool hung = false;  // outlived its time and was killed
  std::string out, err;
};

// Closes the child's input, reads its output and error to their end and
// reaps it; a child still running `timeoutMs` after the call is killed and
// marked hung.
Ending finish(Spawned* child, int timeoutMs);

std::string describe(const Ending& ending);

}  // namespace wayland_test
