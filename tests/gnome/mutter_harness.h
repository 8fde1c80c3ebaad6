// What the GNOME end-to-end tests stand on: a headless mutter of their own
// on a private session bus (a dbus-daemon the suite starts and stops), a
// remote-desktop session of the fixture's own standing for the desktop's
// own keyboard and pointer, and the tool run against both. The suite's
// Wayland observer (tests/wayland) watches what reaches its focused window.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wayland_harness.h"

struct sd_bus;

namespace gnome_test {

using keypress_test::ChildEnding;
using keypress_test::describe;
using keypress_test::RunningChild;

// A private session bus with a headless mutter on it, in a runtime
// directory of their own. Stopped (and the directory removed) by stop() or
// the destructor.
class Mutter {
 public:
  Mutter() = default;
  Mutter(const Mutter&) = delete;
  Mutter& operator=(const Mutter&) = delete;
  ~Mutter() { stop(); }

  // Why mutter cannot run here ("" when it can): mutter or dbus-daemon
  // missing.
  static std::string unavailable();

  // Starts the bus, then mutter, and waits until mutter's Wayland socket
  // accepts clients and its remote-desktop interface is on the bus. Mutter
  // on its own takes its keyboard layout from systemd-localed on the system
  // bus: a private one stands for it, with a locale service of the suite's
  // own saying `layout` and `variant` ("us", "dvorak"), so that the
  // machine's own layout never counts.
  bool start(std::string* why, const std::string& layout = "us",
             const std::string& variant = "");
  void stop();
  // Sends `sig` to mutter alone (SIGKILL: also reaps it).
  void signal(int sig);
  bool running();

  // What WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS name.
  const std::string& socket() const { return socket_; }
  const std::string& bus() const { return bus_; }
  std::string log() const;

 private:
  // Serves org.freedesktop.locale1 on the system bus until stop().
  void serveLocale(sd_bus* bus);
  std::unique_ptr<RunningChild> busDaemon_;
  std::unique_ptr<RunningChild> systemBusDaemon_;
  std::thread locale_;
  std::atomic<bool> stopLocale_{false};
  std::string layout_;
  std::string variant_;
  std::unique_ptr<RunningChild> mutter_;
  std::string directory_;
  std::string logFile_;
  std::string socket_;
  std::string bus_;
};

// A remote-desktop session of the suite's own on mutter: the keyboard and
// pointer a desktop has of its own (a headless seat has none).
class DesktopDevices {
 public:
  DesktopDevices() = default;
  DesktopDevices(const DesktopDevices&) = delete;
  DesktopDevices& operator=(const DesktopDevices&) = delete;
  ~DesktopDevices() { close(); }

  // Connects to `bus`, creates and starts the session: retried for a few
  // seconds while mutter is not yet on the bus.
  bool open(const std::string& bus, std::string* why);
  void close();
  // Moves the pointer by (dx, dy).
  bool movePointer(double dx, double dy);
  // Presses or releases the key of `keysym`.
  bool key(uint32_t keysym, bool down);

 private:
  bool call(const char* member, const char* types, ...);
  sd_bus* bus_ = nullptr;
  std::string session_;
};

// The shipped tool against mutter: WAYLAND_DISPLAY and
// DBUS_SESSION_BUS_ADDRESS as `environment` says (NAME=value each), no other
// session variable.
bool startTool(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, RunningChild* tool,
               std::string* why);
// Runs it to its end (30 s at most).
ChildEnding runTool(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment);

}  // namespace gnome_test
