// A running Xvfb, on a display number it chose itself (-displayfd), so that
// any number of them can run side by side. The process is stopped by stop()
// or the destructor, and killed by the kernel if the test process dies first.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace x11_test {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay();

  // Starts Xvfb with `extraArguments` after the usual ones and waits until
  // it accepts clients. On failure returns false with the reason in `why`.
  bool start(const std::vector<std::string>& extraArguments, std::string* why);
  bool start(std::string* why) { return start({}, why); }

  // Ends the server (SIGTERM, then SIGKILL if it lingers) and reaps it.
  void stop();

  // Sends `sig` to the server (SIGKILL after all if it lingers) and reaps
  // it: a server that dies under its clients.
  void kill(int sig);

  // Whether the process is still alive.
  bool running();

  const std::string& name() const { return name_; }  // ":N"
  pid_t pid() const { return server_ ? server_->pid() : -1; }
  // What the server wrote to its standard error so far.
  std::string log() const;

 private:
  std::unique_ptr<keypress_test::RunningChild> server_;
  std::string name_;
  int log_ = -1;  // an unlinked file that takes the server's standard error
};

}  // namespace x11_test
