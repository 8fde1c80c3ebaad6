// A headless mutter (GNOME) of the suite's own on a private session bus (a
// dbus-daemon the session starts and stops), and a remote-desktop session of
// its own standing for the desktop's own keyboard and pointer (a headless
// seat has none).
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"

struct sd_bus;

namespace gnome_test {

using desktop_test::ChildEnding;
using desktop_test::describe;
using desktop_test::RunningChild;

// A remote-desktop session of the suite's own on mutter.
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

class Mutter : public desktop_test::Desktop {
 public:
  // Mutter on its own takes its keyboard layout from systemd-localed on the
  // system bus: a private one stands for it, with a locale service of the
  // suite's own saying `layout` and `variant` ("us", "dvorak"), so that the
  // machine's own layout never counts.
  explicit Mutter(std::string layout = "us", std::string variant = "")
      : layout_(std::move(layout)), variant_(std::move(variant)) {}
  ~Mutter() override { stop(); }

  // mutter or dbus-daemon missing.
  std::string unavailable() const override;
  // Starts the buses, then mutter, and waits until its Wayland socket
  // answers and its remote-desktop interface is on the bus (the desktop's
  // devices open), then gives the seat the desktop's keyboard.
  bool start(std::string* why) override;
  void stop() override;
  desktop_test::DesktopKind kind() const override { return desktop_test::DesktopKind::kMutter; }

  // What DBUS_SESSION_BUS_ADDRESS names.
  const std::string& bus() const { return bus_; }
  std::vector<std::string> toolEnvironment() const override {
    return {"WAYLAND_DISPLAY=" + socket(), "XDG_RUNTIME_DIR=" + runtimeDirectory(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_};
  }
  // The observer, focused, with the pointer moved over its window (mutter
  // centres a new window under the pointer, which starts at the middle of
  // the monitor; a move makes it enter).
  bool startObserver(desktop_test::Observer* observer, std::string* why) override;
  // Mutter answers a call once its input thread has the event, not once a
  // window has it.
  bool answersBeforeTheWindowHasIt() const override { return true; }

  // The desktop's own keyboard and pointer.
  DesktopDevices& devices() { return devices_; }

 private:
  // Serves org.freedesktop.locale1 on the system bus until stop().
  void serveLocale(sd_bus* bus);

  std::string layout_;
  std::string variant_;
  std::string bus_;
  std::thread locale_;
  std::atomic<bool> stopLocale_{false};
  DesktopDevices devices_;
};

inline constexpr char kPlainUs[] = "";
inline constexpr char kDvorakVariant[] = "dvorak";

// Mutter with the US layout's variant `kVariant` ("" for plain US).
template <const char* kVariant>
std::unique_ptr<Mutter> makeMutter() {
  return std::make_unique<Mutter>("us", kVariant);
}

}  // namespace gnome_test
