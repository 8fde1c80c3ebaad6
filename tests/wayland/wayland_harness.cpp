#include "wayland_harness.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace wayland_test {
namespace {

std::string findProgram(const std::string& name) {
  for (const char* directory : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(directory) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

const char* programOf(CompositorKind kind) {
  return kind == CompositorKind::kSway ? "sway" : "weston";
}

// The first socket the compositor made in its runtime directory.
std::string findSocket(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat info;
    const std::string path = directory + "/" + name;
    if (name.rfind("wayland-", 0) == 0 && stat(path.c_str(), &info) == 0 &&
        S_ISSOCK(info.st_mode)) {
      found = path;
    }
  }
  closedir(listing);
  return found;
}

void removeTree(const std::string& directory) {
  if (directory.empty()) return;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      removeTree(path);
    } else {
      unlink(path.c_str());
    }
  }
  closedir(listing);
  rmdir(directory.c_str());
}

}  // namespace

std::string Compositor::unavailable(CompositorKind kind) {
  if (findProgram(programOf(kind)).empty()) {
    return std::string(programOf(kind)) + " is not installed (tests/run.sh installs it)";
  }
  if (geteuid() == 0 && getpwnam("nobody") == nullptr) {
    return "running as root, and there is no user 'nobody' to run the compositor as";
  }
  return "";
}

bool Compositor::start(CompositorKind kind, std::string* why) {
  char pattern[] = "/tmp/keypress-wayland.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return false;
  }
  directory_ = pattern;
  SpawnRequest request;
  // sway refuses to run as root: as root the compositor runs as nobody, in
  // a runtime directory of its own that the tool (root) can reach too.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(directory_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      *why = "cannot hand the runtime directory to nobody";
      return false;
    }
    request.user = nobody->pw_uid;
    request.group = nobody->pw_gid;
  }
  chmod(directory_.c_str(), 0700);
  const std::string config = directory_ + "/config";
  std::ofstream(config) << "# no bindings, no bar: nothing but the observer's window\n";
  request.workingDirectory = directory_;
  logFile_ = directory_ + ".log";
  request.logFile = logFile_;
  request.environment = {
      {"HOME", directory_},
      {"XDG_RUNTIME_DIR", directory_},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"WLR_BACKENDS", "headless"},
      {"WLR_LIBINPUT_NO_DEVICES", "1"},
      {"WLR_RENDERER", "pixman"},
  };
  if (kind == CompositorKind::kSway) {
    request.argv = {findProgram("sway"), "-c", config};
  } else {
    request.argv = {findProgram("weston"), "--backend=headless-backend.so",
                    "--socket=wayland-weston", "--idle-time=0"};
  }
  if (!wayland_test::spawn(request, &process_, why)) return false;
  for (int waited = 0; waited < 10000; waited += 20) {
    socket_ = findSocket(directory_);
    if (!socket_.empty()) return true;
    if (!running()) break;
    usleep(20000);
  }
  *why = std::string(programOf(kind)) + " made no socket; it wrote:\n" + log();
  stop();
  return false;
}

std::string Compositor::log() const {
  std::ifstream file(logFile_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool Compositor::running() {
  if (process_.pid <= 0) return false;
  int status;
  if (waitpid(process_.pid, &status, WNOHANG) == 0) return true;
  // Reaped here: finish() must not wait for it again.
  process_.pid = -1;
  return false;
}

void Compositor::signal(int sig) {
  if (process_.pid <= 0) return;
  kill(process_.pid, sig);
  if (sig == SIGKILL) {
    waitpid(process_.pid, nullptr, 0);
    process_.pid = -1;
  }
}

void Compositor::stop() {
  if (running()) {
    kill(process_.pid, SIGCONT);
    kill(process_.pid, SIGTERM);
    for (int waited = 0; waited < 3000 && running(); waited += 20) usleep(20000);
    if (running()) signal(SIGKILL);
  }
  for (int* fd : {&process_.in, &process_.out, &process_.err}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!logFile_.empty()) unlink(logFile_.c_str());
  logFile_.clear();
  removeTree(directory_);
  directory_.clear();
  socket_.clear();
}

// ---------------------------------------------------------------------------

bool Observer::start(const std::string& socket, std::string* why) {
  SpawnRequest request;
  request.argv = {KEYPRESS_OBSERVER_PATH};
  request.environment = {{"WAYLAND_DISPLAY", socket}, {"DISPLAY", std::nullopt}};
  if (!wayland_test::spawn(request, &process_, why)) return false;
  reader_ = std::thread(&Observer::read, this);
  const size_t start = mark();
  if (!command("devices", "devices") || !waitForLine(start, "ready", 5000)) {
    *why = "the observer's window got no focus; it wrote:";
    for (const std::string& line : linesSince(start)) *why += "\n  " + line;
    return false;
  }
  return true;
}

void Observer::read() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(process_.out, chunk, sizeof chunk);
    if (got <= 0) break;
    pending.append(chunk, static_cast<size_t>(got));
    std::lock_guard<std::mutex> lock(mutex_);
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void Observer::stop() {
  if (process_.pid > 0) {
    kill(process_.pid, SIGKILL);
    finish(&process_, 5000);
  }
  if (reader_.joinable()) reader_.join();
}

size_t Observer::mark() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::vector<std::string> Observer::linesSince(size_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(lines_.begin() + static_cast<long>(std::min(mark, lines_.size())),
                                  lines_.end());
}

bool Observer::waitForLine(size_t mark, const std::string& text, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (size_t i = mark; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return true;
    }
    return ended_;
  }) && !ended_;
}

bool Observer::command(const std::string& command, const std::string& answer) {
  const size_t start = mark();
  const std::string line = command + "\n";
  if (write(process_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return false;
  }
  // Long enough for an observer under the sanitizers to write out 20000
  // wheel steps first.
  return waitForLine(start, answer, 30000);
}

// ---------------------------------------------------------------------------

std::vector<std::string> keyEvents(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line.rfind("key ", 0) != 0) continue;
    events.push_back(line.substr(4, line.rfind(' ') - 4));
  }
  return events;
}

std::vector<std::string> axisEvents(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line.rfind("axis ", 0) == 0) events.push_back(line.substr(5));
  }
  return events;
}

std::string heldAfter(const std::vector<std::string>& lines) {
  std::set<std::string> keys;
  std::string modifiers = "-";
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "keyboard" && second == "enter") {
      keys.clear();
      for (std::string code; words >> code;) keys.insert(code);
    } else if (first == "keyboard") {  // leave, gone
      keys.clear();
      modifiers = "-";
    } else if (first == "modifiers") {
      modifiers = second;
    } else if (first == "key") {
      std::string state, mods, code;
      words >> state >> mods >> code;
      if (state == "down") keys.insert(code);
      else keys.erase(code);
    }
  }
  std::string held;
  for (const std::string& key : keys) held += " key " + key;
  if (modifiers != "-") held += " modifiers " + modifiers;
  return held;
}

bool startTool(const std::vector<std::string>& arguments, const std::string& socket,
               Spawned* tool, std::string* why) {
  SpawnRequest request;
  request.argv = {KEYPRESS_TOOL_PATH};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.environment = {{"WAYLAND_DISPLAY", socket}, {"DISPLAY", std::nullopt}};
  return wayland_test::spawn(request, tool, why);
}

Ending runTool(const std::vector<std::string>& arguments, const std::string& socket) {
  Spawned tool;
  std::string why;
  if (!startTool(arguments, socket, &tool, &why)) {
    Ending ending;
    ending.err = why;
    return ending;
  }
  return finish(&tool, 30000);
}

}  // namespace wayland_test
