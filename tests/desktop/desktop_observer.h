// The suite's observer (tests/wayland/observer.cpp, or X's
// tests/x11/x_line_observer.cpp) as a child process: a client that logs
// what reaches its focused window (on X, the root window), one line an
// event, and takes commands on its standard input. What its lines say, read
// back: the key and axis events, and what stays held.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace desktop_test {

// The observer (observer.cpp) as a child process, its lines collected as
// they come.
class Observer {
 public:
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  ~Observer() { stop(); }

  // Starts it against `socket`, gives the seat the observer's own keyboard
  // and pointer (a desktop's own devices, where the compositor offers the
  // virtual ones) and waits until it writes `focused`: by default, until
  // its window has the keyboard and pointer focus; `withinMs` at most.
  bool start(const std::string& socket, std::string* why,
             const std::string& focused = "ready", int withinMs = 5000);
  // Starts the observer program `argv` (one that writes the same lines and
  // takes the same commands, as X's does) with `environment` (NAME=value
  // each), and waits for `focused` as start does.
  bool startProgram(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment, std::string* why,
                    const std::string& focused = "ready", int withinMs = 5000);
  void stop();

  // The number of lines so far: a mark to read from.
  size_t mark();
  std::vector<std::string> linesSince(size_t mark);
  // Sends a command and waits (30 s at most) for its answer line.
  bool command(const std::string& command, const std::string& answer);
  // A round trip of the observer's: every event the compositor sent it
  // before has been written out when this returns true.
  bool sync() { return command("sync", "synced"); }
  // Waits until a line since `mark` contains `text`.
  bool waitForLine(size_t mark, const std::string& text, int timeoutMs);
  // Its process, to stop and continue it: a client that reads slowly.
  pid_t pid() const { return process_ ? process_->pid() : -1; }

 private:
  void read();

  std::unique_ptr<keypress_test::RunningChild> process_;  // pumped by reader_ alone
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// The key events among `lines`, without their key codes: "a down -",
// "v down ctrl".
std::vector<std::string> keyEvents(const std::vector<std::string>& lines);
// The axis events among `lines`: "vertical 15 1".
std::vector<std::string> axisEvents(const std::vector<std::string>& lines);
// What the observer's window would take as still held after `lines`: the
// keys down (by code), the modifiers in effect and the buttons down, ""
// when nothing. A keyboard leave lets go of every key, as toolkits do.
std::string heldAfter(const std::vector<std::string>& lines);

}  // namespace desktop_test
