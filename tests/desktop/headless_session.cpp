#include "headless_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace desktop_test {
namespace {

// A wait of 0 ms only asks whether the child has ended. A null child counts as not alive, so
// callers need no check of their own before anything was started.
bool alive(RunningChild* child) {
  ChildEnding ending;
  return child != nullptr && !keypress_test::processWait(child, 0, &ending);
}

// One wl_display.sync on a new connection to `path`, answered by its
// wl_callback.done before `deadlineMs`.
bool syncAnswered(const std::string& path, int64_t deadlineMs) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because the copy below includes the terminating
  // zero.
  if (fd < 0 || path.size() >= sizeof address.sun_path) {
    if (fd >= 0) close(fd);
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The wire: object id, then size << 16 | opcode, then the arguments, in
  // the host's order. wl_display is object 1, sync its request 0, and the
  // callback it creates (object 2) answers with its event 0, done.
  constexpr uint32_t kDisplay = 1, kCallback = 2, kMessageSize = 12;
  // The second word is 12 << 16 | 0 = 0x000c0000: three words of four bytes, opcode 0.
  const uint32_t sync[3] = {kDisplay, kMessageSize << 16 | 0, kCallback};
  bool answered = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, sync, sizeof sync) == static_cast<ssize_t>(sizeof sync)) {
    std::string received;
    for (;;) {
      // The time left is worked out anew for each read, so a server that keeps sending other
      // events cannot stretch the wait past the deadline.
      const int64_t leftMs = deadlineMs - keypress_test::monotonicMs();
      pollfd readable = {fd, POLLIN, 0};
      if (leftMs <= 0 || poll(&readable, 1, static_cast<int>(leftMs)) <= 0) break;
      char chunk[256];
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      received.append(chunk, static_cast<size_t>(got));
      // Events in order: delete_id and the like may come first.
      size_t at = 0;
      uint32_t header[2];
      // A read may end inside an event, so the bytes are kept and walked again from the front
      // after each read. The loop stops where less than a header of 8 bytes remains.
      while (received.size() - at >= sizeof header) {
        memcpy(header, received.data() + at, sizeof header);
        const uint32_t size = header[1] >> 16;
        if (header[0] == kCallback && (header[1] & 0xffff) == 0) answered = true;
        // A size below 8 cannot be a real event, and a size of 0 would keep this loop at the same
        // place for good. An event not yet complete waits for the next read.
        if (size < sizeof header || received.size() - at < size) break;
        at += size;
      }
      if (answered) break;
    }
  }
  close(fd);
  return answered;
}

}  // namespace

std::string findProgram(const std::string& name) {
  // The first hit wins and PATH is not consulted, so the caller's environment cannot change which
  // program runs.
  for (const char* directory : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(directory) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs in the child. The setting survives execve for ordinary programs, and the kernel sends the
// signal when the thread that started the child ends, so that thread must outlive the session.
void dieWithTheSuite() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

ChildSpec specOf(const std::vector<std::string>& argv, std::vector<std::string> environment,
                 const std::vector<std::string>& alsoWithheld) {
  ChildSpec plan;
  plan.program = argv[0];
  plan.argv = argv;
  plan.withheld = keypress_test::sessionVariables();
  plan.withheld.insert(plan.withheld.end(), alsoWithheld.begin(), alsoWithheld.end());
  for (const std::string& entry : environment) {
    // The "=" stays in the prefix: HOME=/x withholds "HOME=" but leaves HOMEPAGE= alone. This has
    // to come before environment is moved from below.
    plan.withheld.push_back(entry.substr(0, entry.find('=') + 1));
  }
  plan.environment = std::move(environment);
  plan.inChild = dieWithTheSuite;
  return plan;
}

namespace {

// The processor time `pid` has used, all its threads, in clock ticks; -1
// once it has gone.
long long processorTicksOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return -1;
  // The command's name, in parentheses, may hold spaces: fields count from
  // after its closing one, utime and stime being the 12th and 13th there.
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  long long ticks = 0;
  for (int index = 1; index <= 13 && fields >> field; ++index) {
    if (index >= 12) ticks += std::atoll(field.c_str());
  }
  return ticks;
}

}  // namespace

bool waitUntilAtRest(pid_t pid, int timeoutMs) {
  constexpr int kWindowMs = 500;
  const long long restTicks = sysconf(_SC_CLK_TCK) * kWindowMs / 1000 / 10;
  const int64_t deadlineMs = keypress_test::monotonicMs() + timeoutMs;
  long long before = processorTicksOf(pid);
  while (before >= 0 && keypress_test::monotonicMs() < deadlineMs) {
    usleep(kWindowMs * 1000);
    const long long now = processorTicksOf(pid);
    if (now >= 0 && now - before <= restTicks) return true;
    before = now;
  }
  return false;
}

bool waitUntilWaylandAnswers(const std::string& path, RunningChild* server, int timeoutMs,
                             std::string* why) {
  const int64_t deadlineMs = keypress_test::monotonicMs() + timeoutMs;
  while (keypress_test::monotonicMs() < deadlineMs) {
    if (!alive(server)) {
      *why = "the server ended before its socket " + path + " answered";
      return false;
    }
    // Each try is short: a server that has not begun to serve yet is asked
    // again, on a new connection.
    if (syncAnswered(path, std::min(deadlineMs, keypress_test::monotonicMs() + 500))) {
      // The answer alone ends the wait with success. One try lasts 500 ms at most, and less when
      // the overall deadline is nearer.
      return true;
    }
    keypress_test::sleepMs(20);
  }
  *why = "the socket " + path + " did not answer in " + std::to_string(timeoutMs) + " ms";
  return false;
}

// ---------------------------------------------------------------------------

void HeadlessSession::stop() {
  if (alive(server_.get())) {
    // A stopped process does not act on SIGTERM until it is continued, so without this the wait
    // below would run out its 5 s.
    kill(server_->pid(), SIGCONT);
    keypress_test::processTerminate(server_.get(), SIGTERM, 5000);
  }
  server_.reset();
  while (!helpers_.empty()) {
    if (alive(helpers_.back().get())) {
      keypress_test::processTerminate(helpers_.back().get(), SIGTERM, 3000);
    }
    helpers_.pop_back();
  }
  if (!logFile_.empty()) unlink(logFile_.c_str());
  logFile_.clear();
  if (!directory_.empty()) {
    // The error_code overload reports failures here instead of throwing, which matters because the
    // destructor runs this code.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  directory_.clear();
}

bool HeadlessSession::running() { return alive(server_.get()); }

void HeadlessSession::signal(int sig) {
  if (!running()) return;
  if (sig == SIGKILL || sig == SIGTERM) {
    // Gone once this returns: a server that takes SIGTERM as a session's
    // end may serve its clients a while before it leaves.
    keypress_test::processTerminate(server_.get(), sig, 10000);
  } else {
    kill(server_->pid(), sig);
  }
}

std::string HeadlessSession::log() const {
  std::ifstream file(logFile_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool HeadlessSession::makeDirectory(const char* prefix, std::string* why) {
  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    *why = "mkdtemp failed";
    return false;
  }
  directory_ = pattern;
  chmod(directory_.c_str(), 0700);
  // Only named here; startInLog creates the file. For /tmp/sway.Ab12Cd it is /tmp/sway.Ab12Cd.log,
  // outside the directory, so stop() unlinks it separately.
  logFile_ = directory_ + ".log";
  return true;
}

bool HeadlessSession::startInLog(ChildSpec plan, bool outputToAPipe,
                                 std::unique_ptr<RunningChild>* child, std::string* why) {
  // Each child gets its own open of the log. O_APPEND makes every write land at the end, so the
  // server and helpers do not overwrite each other.
  const int logFd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    *why = "cannot open " + logFile_;
    return false;
  }
  plan.plugs = {keypress_test::Stream::kDevNull,
                outputToAPipe ? keypress_test::Plug(keypress_test::Stream::kPipe)
                              : keypress_test::Plug::file(logFd),
                keypress_test::Plug::file(logFd)};
  *child = std::make_unique<RunningChild>();
  const bool started = keypress_test::processStart(plan, child->get(), why);
  close(logFd);
  // A failed start leaves the pointer null, so running() and stop() treat it as never started.
  if (!started) child->reset();
  return started;
}

bool HeadlessSession::startServer(ChildSpec plan, std::string* why) {
  return startInLog(std::move(plan), false, &server_, why);
}

bool HeadlessSession::startHelper(ChildSpec plan, std::string* why) {
  std::unique_ptr<RunningChild> helper;
  if (!startInLog(std::move(plan), false, &helper, why)) return false;
  helpers_.push_back(std::move(helper));
  return true;
}

bool HeadlessSession::runToEnd(ChildSpec plan, std::string* why) {
  std::unique_ptr<RunningChild> child;
  // Copied before plan is moved away, for the message below.
  const std::string program = plan.argv[0];
  if (!startInLog(std::move(plan), false, &child, why)) return false;
  const ChildEnding ending = keypress_test::processFinish(child.get(), 60000);
  if (ending.exitCode == 0) return true;
  *why = program + " " + describe(ending);
  return false;
}

bool HeadlessSession::startBus(const std::string& address,
                               const std::vector<std::string>& environment, std::string* why) {
  // Its standard output is a pipe of its own: it writes the address there
  // once it listens, and nothing else.
  ChildSpec plan = specOf({findProgram("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                           "--address=" + address, "--print-address=1"},
                          environment);
  std::unique_ptr<RunningChild> bus;
  if (!startInLog(std::move(plan), true, &bus, why)) return false;
  const int64_t deadlineNs = keypress_test::monotonicNs() + int64_t{10000} * 1000000;
  bool open = true;
  // The newline marks a whole address; a part of one does not count. Pumping in slices of 50 ms,
  // for 10 s at most, collects the output until then or until processPump returns false.
  while (open && bus->written(1).find('\n') == std::string::npos &&
         keypress_test::monotonicNs() < deadlineNs) {
    std::string failure;
    open = keypress_test::processPump(
        bus.get(), std::min(deadlineNs, keypress_test::monotonicNs() + int64_t{50} * 1000000),
        &failure);
  }
  const bool listening = bus->written(1).find('\n') != std::string::npos;
  // Kept as a helper even when it never reported, so that stop() still ends it.
  helpers_.push_back(std::move(bus));
  if (!listening) *why = "the bus at " + address + " never said it listens";
  return listening;
}

}  // namespace desktop_test
