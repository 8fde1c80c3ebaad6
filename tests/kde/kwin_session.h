// A headless KWin of the suite's own, reached the way a user reaches KDE
// Plasma: the tool installed (`cmake --install`) into a prefix of the
// session's, whose desktop entry grants it KWin's fake input once the
// service cache is rebuilt (kbuildsycoca5) with the XDG_DATA_DIRS KWin runs
// with. Everything lives in a directory of its own: the runtime directory,
// the configuration (a kwinrc that lets the observer's window take focus,
// a kxkbrc when a layout is asked for), the cache, a private session bus
// (dbus-daemon) and a copy of kwin_wayland without the file capability
// Debian gives it (a container may refuse to exec that), named
// kwin_wayland still (its built-in platform plugin checks the name).
#pragma once

#include <memory>
#include <string>

#include "wayland_harness.h"

namespace kde_test {

using wayland_test::RunningChild;

class KWinSession {
 public:
  KWinSession() = default;
  KWinSession(const KWinSession&) = delete;
  KWinSession& operator=(const KWinSession&) = delete;
  ~KWinSession() { stop(); }

  // Why KWin cannot run here ("" when it can): a program missing.
  static std::string unavailable();

  // Installs the tool, starts the bus, rebuilds the cache and starts KWin
  // with the XKB layout `layout` ("" for KWin's default, us), then waits
  // until its socket accepts clients.
  bool start(std::string* why, const std::string& layout = "");
  void stop();
  // Sends `sig` to KWin (SIGKILL: also reaps it).
  void signal(int sig);
  bool running();

  // The absolute path of KWin's socket: what WAYLAND_DISPLAY names.
  const std::string& socket() const { return socket_; }
  // The installed tool, which the installed desktop entry names.
  const std::string& grantedTool() const { return grantedTool_; }
  // What the session's programs wrote.
  std::string log() const;

 private:
  bool install(std::string* why);
  bool writeConfiguration(const std::string& layout, std::string* why);
  bool startBus(std::string* why);
  bool rebuildServiceCache(std::string* why);
  bool startKWin(std::string* why);

  std::unique_ptr<RunningChild> bus_;
  std::unique_ptr<RunningChild> kwin_;
  std::string directory_;
  std::string logFile_;  // beside the directory
  std::string socket_;
  std::string grantedTool_;
};

}  // namespace kde_test
