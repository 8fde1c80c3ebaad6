// What every desktop the end-to-end suites start has in common: a headless
// server (sway, weston, KWin, mutter) and the helpers it needs (a private
// session bus, ...) in a directory of their own, their output in one log
// beside it, and a server that counts as started only once it answers.
// Every child starts through the suite's one runner (child_process.h) with
// no variable that names the session of whoever runs the suite, and dies
// with the suite.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace desktop_test {

using keypress_test::ChildEnding;
using keypress_test::ChildSpec;
using keypress_test::describe;
using keypress_test::RunningChild;

// The path of the program `name` in the system's own folders, "" when the
// machine lacks it.
std::string findProgram(const std::string& name);

// A ChildSpec::inChild: the child dies with the suite, so that no server or
// bus outlives a crashed test.
void dieWithTheSuite();

// A plan for `argv` with `environment` (NAME=value each) in place of the
// suite's own values of those names, and no variable that names the session
// of whoever runs the suite nor starts with one of `alsoWithheld` (XDG_,
// WLR_, ...); the child dies with the suite.
ChildSpec specOf(const std::vector<std::string>& argv, std::vector<std::string> environment,
                 const std::vector<std::string>& alsoWithheld = {});

// Waits up to `timeoutMs` until the Wayland socket at `path` serves a
// client: a connection's wl_display.sync is answered. A socket file exists
// before its server listens or serves, so its presence proves nothing.
// False, saying why, when it does not or `server` ends first.
bool waitUntilWaylandAnswers(const std::string& path, RunningChild* server, int timeoutMs,
                             std::string* why);

// Waits up to `timeoutMs` until the process `pid` is at rest: it used at
// most a tenth of a processor over half a second. A server busy with its
// start (loading, compiling its shaders) answers slowly for a while after
// it serves its first window, however fast it answers once at rest. False
// when it was still busy at the end, or has gone.
bool waitUntilAtRest(pid_t pid, int timeoutMs);

class HeadlessSession {
 public:
  HeadlessSession() = default;
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;
  virtual ~HeadlessSession() { HeadlessSession::stop(); }

  // Why the session cannot run here ("" when it can): a program missing, a
  // place it needs closed.
  virtual std::string unavailable() const = 0;
  // Starts the session and waits until its server answers; false, saying
  // why (with the log), when it does not. stop() undoes what was done.
  virtual bool start(std::string* why) = 0;
  // Stops the server (continued first, if stopped), then the helpers, newest
  // first, and removes the directory and the log.
  virtual void stop();

  bool running();
  // Sends `sig` to the server alone. SIGKILL and SIGTERM: also waits until
  // it has ended (SIGKILL after 10 s) and reaps it.
  void signal(int sig);
  // What the session's programs wrote.
  std::string log() const;
  // Starts a dbus-daemon listening at `address` (unix:path=...) as a helper
  // of the session, and waits until it says it listens (its
  // --print-address): its socket file exists before that. False, saying
  // why, otherwise.
  bool startBus(const std::string& address, const std::vector<std::string>& environment,
                std::string* why);

 protected:
  // Makes the session's directory (/tmp/PREFIX.XXXXXX, mode 0700) and opens
  // its log beside it.
  bool makeDirectory(const char* prefix, std::string* why);
  const std::string& directory() const { return directory_; }

  // Starts `plan` with its standard output and error in the log, as the
  // server or as a helper.
  bool startServer(ChildSpec plan, std::string* why);
  bool startHelper(ChildSpec plan, std::string* why);
  RunningChild* server() { return server_.get(); }
  // Runs `plan` to its end (60 s at most), its output in the log; whether
  // it exited 0.
  bool runToEnd(ChildSpec plan, std::string* why);

 private:
  // Standard input /dev/null, error in the log, output in the log or a
  // pipe of the test's.
  bool startInLog(ChildSpec plan, bool outputToAPipe, std::unique_ptr<RunningChild>* child,
                  std::string* why);

  std::unique_ptr<RunningChild> server_;
  std::vector<std::unique_ptr<RunningChild>> helpers_;
  std::string directory_;
  std::string logFile_;  // beside the directory: nobody drains the output as it comes
};

}  // namespace desktop_test
