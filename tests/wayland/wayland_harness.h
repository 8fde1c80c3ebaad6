// What the end-to-end tests stand on: a headless compositor of their own,
// run as an unprivileged user (sway refuses to run as root), the suite's
// observer client watching what reaches its focused window, and the tool
// run against that compositor. Every child starts through the suite's one
// runner (child_process.h), with no variable that names the session of
// whoever runs the suite.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace wayland_test {

using keypress_test::ChildEnding;
using keypress_test::describe;
using keypress_test::RunningChild;

enum class CompositorKind { kSway, kWeston };

// A headless compositor in a runtime directory of its own. Stopped (and its
// directory removed) by stop() or the destructor.
class Compositor {
 public:
  Compositor() = default;
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  ~Compositor() { stop(); }

  // Why this kind cannot run here ("" when it can): the program missing, or
  // a place it needs (/dev/shm, /tmp) closed to the user it runs as.
  static std::string unavailable(CompositorKind kind);

  // Starts it and waits until its socket accepts clients.
  bool start(CompositorKind kind, std::string* why);
  void stop();
  // Sends `sig` to the compositor (SIGKILL: also reaps it).
  void signal(int sig);
  bool running();

  // The absolute path of its socket: what WAYLAND_DISPLAY names.
  const std::string& socket() const { return socket_; }
  std::string log() const;

 private:
  std::unique_ptr<RunningChild> process_;  // null until started
  std::string directory_;
  std::string logFile_;  // beside the directory: the compositor's output
  std::string socket_;
};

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
  // its window has the keyboard and pointer focus.
  bool start(const std::string& socket, std::string* why,
             const std::string& focused = "ready");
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

 private:
  void read();

  std::unique_ptr<RunningChild> process_;  // pumped by reader_ alone
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

// The path of the program `name` in the system's own folders, "" when the
// machine lacks it.
std::string findProgram(const std::string& name);

// Removes `directory` and everything below it.
void removeTree(const std::string& directory);

// A ChildSpec::inChild: the child dies with the suite, so that no
// compositor or bus outlives a crashed test.
void dieWithTheSuite();

// A plan for `argv` with no variable that names the session of whoever
// runs the suite, nor any of `alsoWithheld` (NAME= each): the child gets
// `environment` (NAME=value each) instead, and dies with the suite.
keypress_test::ChildSpec specOf(const std::vector<std::string>& argv,
                                std::vector<std::string> environment,
                                const std::vector<std::string>& alsoWithheld = {});

// The key events among `lines`, without their key codes: "a down -",
// "v down ctrl".
std::vector<std::string> keyEvents(const std::vector<std::string>& lines);
// The axis events among `lines`: "vertical 15 1".
std::vector<std::string> axisEvents(const std::vector<std::string>& lines);
// What the observer's window would take as still held after `lines`: the
// keys down (by code) and the modifiers in effect, "" when nothing. A
// keyboard leave lets go of everything, as toolkits do.
std::string heldAfter(const std::vector<std::string>& lines);

// The shipped tool against `socket`, with no other session variable.
bool startTool(const std::vector<std::string>& arguments, const std::string& socket,
               RunningChild* tool, std::string* why);
// Runs it to its end (30 s at most: then killed and marked hung); a failure
// to start is written as the ending's standard error.
ChildEnding runTool(const std::vector<std::string>& arguments, const std::string& socket);
// The same with the tool at `tool` (an installed copy, say).
bool startToolAt(const std::string& tool, const std::vector<std::string>& arguments,
                 const std::string& socket, RunningChild* child, std::string* why);
ChildEnding runToolAt(const std::string& tool, const std::vector<std::string>& arguments,
                      const std::string& socket);

}  // namespace wayland_test
