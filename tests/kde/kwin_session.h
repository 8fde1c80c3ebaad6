// A headless KWin of the suite's own, reached the way a user reaches KDE
// Plasma: the tool installed (`cmake --install`) into a prefix of the
// session's, whose desktop entry grants it KWin's fake input once the
// service cache is rebuilt (kbuildsycoca6 for KWin 6, else kbuildsycoca5)
// with the XDG_DATA_DIRS KWin runs with. Everything lives in a directory of
// its own: the runtime directory, the configuration (a kwinrc that lets the
// observer's window take focus, a kxkbrc when a layout is asked for, the
// applications menu KDE Frameworks 6 needs, the entry that grants the
// observer a fake input device of its own), the cache, a private session bus
// (dbus-daemon) and a copy of kwin_wayland without the file capability
// Debian gives it (a container may refuse to exec that), named
// kwin_wayland still (its built-in platform plugin checks the name).
#pragma once

#include <memory>
#include <string>

#include "desktop.h"

namespace kde_test {

using desktop_test::ChildEnding;
using desktop_test::describe;
using desktop_test::RunningChild;

// KWin's version as Debian packages it ("4:6.3.6-1"): its major number, 0
// when unknown.
int kwinMajorVersion();

class KWinSession : public desktop_test::Desktop {
 public:
  // With the XKB layout `layout` ("" for KWin's default, us). A headless
  // KWin's seat has a keyboard from the start and a pointer only while a
  // device with one is there: with `observerHasAPointer`, the observer's
  // own (as a desktop has a mouse), else only a run's.
  explicit KWinSession(std::string layout = "", bool observerHasAPointer = true)
      : layout_(std::move(layout)), observerHasAPointer_(observerHasAPointer) {}
  ~KWinSession() override { stop(); }

  // A program missing.
  std::string unavailable() const override;
  // Installs the tool, starts the bus, rebuilds the cache and starts KWin,
  // then waits until its socket answers.
  bool start(std::string* why) override;
  desktop_test::DesktopKind kind() const override { return desktop_test::DesktopKind::kKWin; }
  // KWin 6 lets go of a gone fake input client's keys; KWin 5 keeps them
  // down.
  bool releasesAGoneClientsKeysItself() const override { return kwinMajorVersion() >= 6; }

  // The installed tool, which the installed desktop entry names.
  std::string tool() const override { return grantedTool_; }
  // A run is given the session's bus too, as a Plasma session gives it.
  std::vector<std::string> toolEnvironment() const override;
  // The user's layouts are KWin's settings (kxkbrc); the active one is
  // switched through KWin's layout service, as the layout switcher does.
  std::string whyNoUserLayouts() const override { return ""; }
  bool useLayouts(const std::string& layouts, desktop_test::Observer*, std::string* why) override {
    return changeLayout(layouts, why);
  }
  bool activateLayout(unsigned index, desktop_test::Observer*, std::string* why) override;
  // The observer's window has the keyboard focus, and the pointer's where
  // the seat has one.
  bool startObserver(desktop_test::Observer* observer, std::string* why) override {
    return observer->start(socket(), why, observerHasAPointer_ ? "ready" : "keyboard enter");
  }

  // Switches the session to the XKB layout `layout` ("us", "us(dvorak)",
  // "de,us") as the keyboard settings do: kxkbrc rewritten, then the signal that
  // makes KWin read it again, and a call KWin answers only after handling
  // that signal, so that from then on KWin hands out the new keymap.
  bool changeLayout(const std::string& layout, std::string* why);

 private:
  bool install(std::string* why);
  bool writeConfiguration(std::string* why);

  std::string layout_;
  bool observerHasAPointer_;
  std::string grantedTool_;
};

inline constexpr char kDvorakLayout[] = "us(dvorak)";
inline constexpr char kRussianLayout[] = "ru";

// KWin with the layout `kLayout` ("" for KWin's default).
template <const char* kLayout>
std::unique_ptr<KWinSession> makeKWin() {
  return std::make_unique<KWinSession>(kLayout);
}

// KWin whose seat has no pointer but a run's.
inline std::unique_ptr<KWinSession> makeKWinWithoutAPointer() {
  return std::make_unique<KWinSession>("", false);
}

}  // namespace kde_test
