// X as one of the desktops the shared cases run on (tool_on_desktop.h): an
// Xvfb of the suite's own on a display number it is free to take, listening
// on its socket file alone (so that a test can fill the socket's queue as a
// stopped server's fills), a run given DISPLAY and a runtime directory of
// the session's own and no Wayland variable, and the X observer
// (x_line_observer.cpp) watching it. A run's turn there is an X selection.
// The server repeats no key: a key it had down while it was stopped would
// otherwise come again once it goes on, as no Wayland window's key does
// (repeating is the window's business there).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop.h"

namespace x11_test {

class XDesktop : public desktop_test::Desktop {
 public:
  ~XDesktop() override { stop(); }

  desktop_test::DesktopKind kind() const override { return desktop_test::DesktopKind::kX; }
  std::string unavailable() const override { return ""; }
  // Starts Xvfb on the first free display number from one of its own
  // choosing and waits until it serves a client there.
  bool start(std::string* why) override;
  void stop() override;

  // ":N".
  const std::string& display() const { return display_; }
  std::string runtimeDirectory() const override { return directory(); }
  std::vector<std::string> toolEnvironment() const override {
    return {"DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + directory()};
  }
  // KEYPRESS_X_TEST_LAUNCHER, for the runs under valgrind.
  std::vector<std::string> toolLauncher() const override;
  bool startObserver(desktop_test::Observer* observer, std::string* why) override;
  // The turn's selection, owned by a client of the test's own.
  std::unique_ptr<desktop_test::HeldTurn> takeTheTurn() const override;

 private:
  // Starts Xvfb on `number`; false when it does not serve there.
  bool startOn(int number, std::string* why);

  std::string display_;
  int number_ = -1;  // the display's number, once served
  pid_t pid_ = -1;   // the server's, once it serves
};

inline std::unique_ptr<XDesktop> makeX() { return std::make_unique<XDesktop>(); }

}  // namespace x11_test
