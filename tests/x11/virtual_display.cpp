/*
 * Starts an Xvfb server as a child process, learns which display it chose, and ends it again. The
 * server writes the number to a pipe on descriptor 3; start() pumps that pipe until a newline
 * arrives and builds the display name from the digits. stop() and kill() share one path that
 * terminates the process and drops the child object, and start() goes through it first, so one
 * object can be started repeatedly.
 */
#include "virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace x11_test {
namespace {

// How long a server may take to come up, and to go when asked.
constexpr int kServerStartMs = 20000;
constexpr int kServerStopMs = 5000;
// The server writes its display number to this descriptor once it accepts
// clients.
constexpr size_t kDisplayFd = 3;

// Set by start() before the launch, so that the new process can compare its parent with it.
pid_t gTestProcess = -1;

// In the server's process before exec: it dies with the test process,
// however that ends (the X tests run on Linux only).
void dieWithTheTestProcess() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the test process died before prctl took effect, no death signal will come; the parent has
  // changed by then, and the child leaves here.
  if (getppid() != gTestProcess) _exit(127);
}

}  // namespace

VirtualDisplay::~VirtualDisplay() {
  stop();
  if (log_ >= 0) close(log_);
}

std::string VirtualDisplay::log() const { return keypress_test::contentsOfFile(log_); }

bool VirtualDisplay::start(const std::vector<std::string>& extraArguments, std::string* why) {
  using keypress_test::Plug;
  using keypress_test::Stream;
  stop();
  if (log_ >= 0) close(log_);
  // O_TMPFILE makes a file without a name, so nothing has to be unlinked. If it fails, the
  // server's errors go to /dev/null instead.
  log_ = open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  keypress_test::ChildSpec plan;
  plan.program = KEYPRESS_XVFB_PATH;
  plan.argv = {KEYPRESS_XVFB_PATH, "-displayfd", std::to_string(kDisplayFd), "-noreset",
               "-nolisten", "tcp", "-screen", "0", "800x600x24"};
  plan.argv.insert(plan.argv.end(), extraArguments.begin(), extraArguments.end());
  plan.plugs = {Stream::kDevNull, Stream::kDevNull,
                log_ >= 0 ? Plug::file(log_) : Plug(Stream::kDevNull), Stream::kPipe};
  gTestProcess = getpid();
  plan.inChild = dieWithTheTestProcess;
  server_ = std::make_unique<keypress_test::RunningChild>();
  if (!keypress_test::processStart(plan, server_.get(), why)) return false;

  // 20000 ms are 20000000000 ns, more than 32 bits hold, hence the int64_t.
  const int64_t deadline = keypress_test::monotonicNs() + int64_t{kServerStartMs} * 1000000;
  while (server_->written(kDisplayFd).find('\n') == std::string::npos &&
         keypress_test::processPump(server_.get(), deadline, why) &&
         keypress_test::monotonicNs() < deadline) {
  }
  const std::string number = server_->written(kDisplayFd);
  const size_t newline = number.find('\n');
  // A newline at position 0 would mean no digits at all; "99\n" becomes ":99".
  if (newline != std::string::npos && newline > 0) {
    name_ = ":" + number.substr(0, newline);
    return true;
  }
  keypress_test::ChildEnding ending;
  if (keypress_test::processWait(server_.get(), 0, &ending)) {
    *why = "Xvfb ended before accepting clients (" + keypress_test::describe(ending) +
           "): " + log();
  } else {
    *why = "Xvfb did not report a display number within " + std::to_string(kServerStartMs) +
           " ms";
    stop();
  }
  return false;
}

void VirtualDisplay::stop() { kill(SIGTERM); }

void VirtualDisplay::kill(int sig) {
  if (server_ == nullptr) return;
  keypress_test::processTerminate(server_.get(), sig, kServerStopMs);
  server_.reset();
}

bool VirtualDisplay::running() {
  keypress_test::ChildEnding ending;
  if (server_ == nullptr || server_->pid() <= 0) return false;
  return !keypress_test::processWait(server_.get(), 0, &ending);
}

}  // namespace x11_test
