#include "kwin_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace kde_test {
namespace {

namespace fs = std::filesystem;

using desktop_test::findProgram;

constexpr char kSocketName[] = "keypress-kwin";

// Where the tool is installed, below the session's folder: a name with a
// space, so that the grant is proven to name the binary as one argument.
constexpr char kPrefix[] = "/installed tools";

// The service cache's builder: KDE Frameworks 6's (KWin 6) where it is
// installed, else 5's (KWin 5).
std::string serviceCacheBuilder() {
  const std::string six = findProgram("kbuildsycoca6");
  return six.empty() ? findProgram("kbuildsycoca5") : six;
}

// KDE Frameworks 6 indexes desktop entries only through an applications
// menu, which a bare system (no Plasma) lacks: the session's own takes
// every entry.
constexpr char kApplicationsMenu[] =
    "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n";

// A plan for a program of the session's, with the environment every one of
// them gets, the tool excepted.
desktop_test::ChildSpec planOf(const std::vector<std::string>& argv,
                               const std::string& directory) {
  return desktop_test::specOf(argv,
                              {"HOME=" + directory + "/home",
                               "XDG_RUNTIME_DIR=" + directory + "/run",
                               "XDG_CONFIG_HOME=" + directory + "/config",
                               "XDG_CACHE_HOME=" + directory + "/cache",
                               "XDG_DATA_HOME=" + directory + "/home/data",
                               "XDG_DATA_DIRS=" + directory + kPrefix + "/share:/usr/share",
                               "XDG_CONFIG_DIRS=" + directory + "/xdg:/etc/xdg",
                               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory + "/bus"},
                              {"XDG_", "DBUS_", "QT_", "KDE", "WLR_"});
}

// kxkbrc saying `layout` ("us(dvorak)": layout us, variant dvorak).
void writeLayout(const std::string& config, const std::string& layout) {
  const size_t open = layout.find('(');
  const std::string name = layout.substr(0, open);
  const std::string variant =
      open == std::string::npos ? "" : layout.substr(open + 1, layout.size() - open - 2);
  std::ofstream(config + "/kxkbrc") << "[Layout]\nUse=true\nLayoutList=" << name
                                     << "\nVariantList=" << variant << "\n";
}

}  // namespace

int kwinMajorVersion() {
  static const int major = [] {
    FILE* query = popen("dpkg-query -W -f '${Version}' kwin-wayland 2>/dev/null", "r");
    if (query == nullptr) return 0;
    char text[64] = {};
    const size_t got = fread(text, 1, sizeof text - 1, query);
    pclose(query);
    const std::string version(text, got);
    const size_t epoch = version.find(':');
    return std::atoi(version.c_str() + (epoch == std::string::npos ? 0 : epoch + 1));
  }();
  return major;
}

std::string KWinSession::unavailable() const {
  for (const char* program : {"kwin_wayland", "dbus-daemon", "dbus-send"}) {
    if (findProgram(program).empty()) {
      return std::string(program) + " is not installed (tests/run.sh installs it)";
    }
  }
  if (serviceCacheBuilder().empty()) {
    return "neither kbuildsycoca6 nor kbuildsycoca5 is installed (tests/run.sh installs one)";
  }
  return "";
}

bool KWinSession::start(std::string* why) {
  if (!makeDirectory("keypress-kde", why)) return false;
  const std::string& directory = this->directory();
  for (const char* sub : {"/run", "/config", "/cache", "/home", "/bin", "/xdg", "/xdg/menus"}) {
    mkdir((directory + sub).c_str(), 0700);
  }
  const std::string path = directory + "/run/" + kSocketName;
  if (install(why) && writeConfiguration(why) &&
      startBus("unix:path=" + directory + "/bus", planOf({"bus"}, directory).environment, why) &&
      runToEnd(planOf({serviceCacheBuilder(), "--noincremental"}, directory), why) &&
      startServer(planOf({directory + "/bin/kwin_wayland", "--virtual", "--no-lockscreen",
                          "--no-global-shortcuts", "--no-kactivities", "--socket", kSocketName,
                          "--width", "1024", "--height", "768"},
                         directory),
                  why) &&
      desktop_test::waitUntilWaylandAnswers(path, server(), 20000, why)) {
    socket_ = path;
    return true;
  }
  *why += "\nthe session wrote:\n" + log();
  stop();
  return false;
}

// The tool and its desktop entry, as a user's `cmake --install` puts them.
bool KWinSession::install(std::string* why) {
  const std::string prefix = directory() + kPrefix;
  if (!runToEnd(planOf({KEYPRESS_CMAKE_COMMAND, "--install", KEYPRESS_BUILD_DIR, "--prefix", prefix},
                       directory()),
                why)) {
    *why = "cmake --install failed: " + *why;
    return false;
  }
  grantedTool_ = prefix + "/bin/dulvix-keypress";
  // The observer's own fake input device gives the seat a pointer, as a
  // mouse gives a desktop's: it is granted by an entry written as the
  // tool's own is.
  if (observerHasAPointer_ &&
      !runToEnd(planOf({KEYPRESS_CMAKE_COMMAND,
                        std::string("-DKEYPRESS_INSTALLED_BINARY=") + KEYPRESS_OBSERVER_PATH,
                        "-DKEYPRESS_DESKTOP_ENTRY=" + prefix +
                            "/share/applications/keypress-wayland-observer.desktop",
                        "-P", KEYPRESS_DESKTOP_ENTRY_WRITER},
                       directory()),
                why)) {
    *why = "the observer's desktop entry was not written: " + *why;
    return false;
  }
  return true;
}

bool KWinSession::changeLayout(const std::string& layout, std::string* why) {
  writeLayout(directory() + "/config", layout);
  const std::string dbusSend = findProgram("dbus-send");
  // KWin's main thread handles the bus's messages in order: once a method
  // of its own is answered, the signal sent before it has been handled.
  return runToEnd(planOf({dbusSend, "--session", "--type=signal", "/Layouts",
                          "org.kde.keyboard.reloadConfig"},
                         directory()),
                  why) &&
         runToEnd(planOf({dbusSend, "--session", "--print-reply", "--dest=org.kde.KWin", "/KWin",
                          "org.kde.KWin.currentDesktop"},
                         directory()),
                  why);
}

std::vector<std::string> KWinSession::toolEnvironment() const {
  std::vector<std::string> environment = Desktop::toolEnvironment();
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory() + "/bus");
  return environment;
}

bool KWinSession::activateLayout(unsigned index, desktop_test::Observer*, std::string* why) {
  // Answered once KWin has switched.
  return runToEnd(planOf({findProgram("dbus-send"), "--session", "--print-reply",
                          "--dest=org.kde.keyboard", "/Layouts",
                          "org.kde.KeyboardLayouts.setLayout", "uint32:" + std::to_string(index)},
                         directory()),
                  why);
}

bool KWinSession::writeConfiguration(std::string* why) {
  const std::string config = directory() + "/config";
  // Focus goes to the observer's window as it maps, whatever KWin thinks
  // of the client.
  std::ofstream(config + "/kwinrc") << "[Windows]\nFocusStealingPreventionLevel=0\n";
  std::ofstream(directory() + "/xdg/menus/applications.menu") << kApplicationsMenu;
  if (!layout_.empty()) writeLayout(config, layout_);
  std::error_code error;
  fs::copy_file("/usr/bin/kwin_wayland", directory() + "/bin/kwin_wayland", error);
  if (error) {
    *why = "cannot copy kwin_wayland: " + error.message();
    return false;
  }
  chmod((directory() + "/bin/kwin_wayland").c_str(), 0755);
  return true;
}

}  // namespace kde_test
