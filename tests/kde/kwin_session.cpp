#include "kwin_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kde_test {
namespace {

namespace fs = std::filesystem;

constexpr char kSocketName[] = "keypress-kwin";

using wayland_test::dieWithTheSuite;
using wayland_test::findProgram;

bool waitForSocket(const std::string& path, RunningChild* child) {
  for (int waited = 0; waited < 20000; waited += 20) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return true;
    wayland_test::ChildEnding ending;
    if (keypress_test::processWait(child, 0, &ending)) return false;
    usleep(20000);
  }
  return false;
}

}  // namespace

std::string KWinSession::unavailable() {
  for (const char* program : {"kwin_wayland", "dbus-daemon", "kbuildsycoca5"}) {
    if (findProgram(program).empty()) {
      return std::string(program) + " is not installed (tests/run.sh installs it)";
    }
  }
  return "";
}

bool KWinSession::start(std::string* why, const std::string& layout) {
  char pattern[] = "/tmp/keypress-kde.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return false;
  }
  directory_ = pattern;
  logFile_ = directory_ + ".log";
  for (const char* sub : {"/run", "/config", "/cache", "/home", "/bin"}) {
    mkdir((directory_ + sub).c_str(), 0700);
  }
  if (install(why) && writeConfiguration(layout, why) && startBus(why) &&
      rebuildServiceCache(why) && startKWin(why)) {
    return true;
  }
  *why += "\nthe session wrote:\n" + log();
  stop();
  return false;
}

// Where the tool is installed, below the session's folder: a name with a
// space, so that the grant is proven to name the binary as one argument.
static const char kPrefix[] = "/installed tools";

// The environment every program of the session gets, the tool excepted.
static std::vector<std::string> sessionEnvironment(const std::string& directory) {
  return {"HOME=" + directory + "/home",
          "XDG_RUNTIME_DIR=" + directory + "/run",
          "XDG_CONFIG_HOME=" + directory + "/config",
          "XDG_CACHE_HOME=" + directory + "/cache",
          "XDG_DATA_HOME=" + directory + "/home/data",
          "XDG_DATA_DIRS=" + directory + kPrefix + "/share:/usr/share",
          "XDG_CONFIG_DIRS=/etc/xdg",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory + "/bus"};
}

static keypress_test::ChildSpec planOf(const std::vector<std::string>& argv,
                                       const std::string& directory, int logFd) {
  keypress_test::ChildSpec plan;
  plan.program = argv[0];
  plan.argv = argv;
  plan.withheld = keypress_test::sessionVariables();
  plan.withheld.insert(plan.withheld.end(),
                       {"HOME=", "XDG_", "DBUS_", "QT_", "KDE", "WLR_"});
  plan.environment = sessionEnvironment(directory);
  plan.inChild = dieWithTheSuite;
  plan.plugs = {keypress_test::Stream::kDevNull, keypress_test::Plug::file(logFd),
                keypress_test::Plug::file(logFd)};
  return plan;
}

// Runs `argv` to its end, its output in the log; whether it succeeded.
static bool runToEnd(const std::vector<std::string>& argv, const std::string& directory,
                     const std::string& logFile, std::string* why) {
  const int logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  RunningChild child;
  const bool started =
      logFd >= 0 && keypress_test::processStart(planOf(argv, directory, logFd), &child, why);
  if (logFd >= 0) close(logFd);
  if (!started) return false;
  const wayland_test::ChildEnding ending = keypress_test::processFinish(&child, 60000);
  if (ending.exitCode == 0) return true;
  *why = argv[0] + " " + wayland_test::describe(ending);
  return false;
}

static bool startInLog(const std::vector<std::string>& argv, const std::string& directory,
                       const std::string& logFile, std::unique_ptr<RunningChild>* child,
                       std::string* why) {
  const int logFd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    *why = "cannot open " + logFile;
    return false;
  }
  *child = std::make_unique<RunningChild>();
  const bool started =
      keypress_test::processStart(planOf(argv, directory, logFd), child->get(), why);
  close(logFd);
  if (!started) child->reset();
  return started;
}

// The tool and its desktop entry, as a user's `cmake --install` puts them.
bool KWinSession::install(std::string* why) {
  const std::string prefix = directory_ + kPrefix;
  if (!runToEnd({KEYPRESS_CMAKE_COMMAND, "--install", KEYPRESS_BUILD_DIR, "--prefix", prefix},
                directory_, logFile_, why)) {
    *why = "cmake --install failed: " + *why;
    return false;
  }
  grantedTool_ = prefix + "/bin/dulvix-keypress";
  return true;
}

bool KWinSession::writeConfiguration(const std::string& layout, std::string* why) {
  const std::string config = directory_ + "/config";
  // Focus goes to the observer's window as it maps, whatever KWin thinks
  // of the client.
  std::ofstream(config + "/kwinrc") << "[Windows]\nFocusStealingPreventionLevel=0\n";
  if (!layout.empty()) {
    const size_t open = layout.find('(');
    const std::string name = layout.substr(0, open);
    const std::string variant =
        open == std::string::npos ? "" : layout.substr(open + 1, layout.size() - open - 2);
    std::ofstream(config + "/kxkbrc") << "[Layout]\nUse=true\nLayoutList=" << name
                                       << "\nVariantList=" << variant << "\n";
  }
  std::error_code error;
  fs::copy_file("/usr/bin/kwin_wayland", directory_ + "/bin/kwin_wayland", error);
  if (error) {
    *why = "cannot copy kwin_wayland: " + error.message();
    return false;
  }
  chmod((directory_ + "/bin/kwin_wayland").c_str(), 0755);
  return true;
}

bool KWinSession::startBus(std::string* why) {
  const std::string address = directory_ + "/bus";
  if (!startInLog({findProgram("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                   "--address=unix:path=" + address},
                  directory_, logFile_, &bus_, why)) {
    return false;
  }
  if (waitForSocket(address, bus_.get())) return true;
  *why = "the session bus made no socket";
  return false;
}

bool KWinSession::rebuildServiceCache(std::string* why) {
  return runToEnd({findProgram("kbuildsycoca5"), "--noincremental"}, directory_, logFile_, why);
}

bool KWinSession::startKWin(std::string* why) {
  if (!startInLog({directory_ + "/bin/kwin_wayland", "--virtual", "--no-lockscreen",
                   "--no-global-shortcuts", "--no-kactivities", "--socket", kSocketName,
                   "--width", "1024", "--height", "768"},
                  directory_, logFile_, &kwin_, why)) {
    return false;
  }
  const std::string path = directory_ + "/run/" + kSocketName;
  if (!waitForSocket(path, kwin_.get())) {
    *why = "KWin made no socket";
    return false;
  }
  socket_ = path;
  return true;
}

std::string KWinSession::log() const {
  std::ifstream file(logFile_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool KWinSession::running() {
  wayland_test::ChildEnding ending;
  return kwin_ != nullptr && !keypress_test::processWait(kwin_.get(), 0, &ending);
}

void KWinSession::signal(int sig) {
  if (!running()) return;
  if (sig == SIGKILL) {
    keypress_test::processTerminate(kwin_.get(), SIGKILL, 5000);
  } else {
    kill(kwin_->pid(), sig);
  }
}

void KWinSession::stop() {
  if (running()) {
    kill(kwin_->pid(), SIGCONT);
    keypress_test::processTerminate(kwin_.get(), SIGTERM, 5000);
  }
  kwin_.reset();
  if (bus_ != nullptr) keypress_test::processTerminate(bus_.get(), SIGTERM, 3000);
  bus_.reset();
  if (!logFile_.empty()) unlink(logFile_.c_str());
  logFile_.clear();
  if (!directory_.empty()) {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  directory_.clear();
  socket_.clear();
}

}  // namespace kde_test
