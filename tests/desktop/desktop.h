// A desktop the shipped tool posts into, as the shared cases see it: a
// headless session with a Wayland socket, what a run of the tool is given
// to reach it, and how the observer's window gets its focus there. Each
// desktop says where it differs (which tool it runs, when what a run
// posted has reached the window).
#pragma once

#include <string>
#include <vector>

#include "desktop_observer.h"
#include "headless_session.h"

namespace desktop_test {

// The desktops the shared cases run on, each a column of their tables where
// what reaches the window differs (every compositor that takes the virtual
// keyboard and pointer, labwc, cage, phoc, wayfire, Miriway and Hyprland
// too, is sway's column); weston is only ever refused.
enum class DesktopKind {
  kSway,
  kKWin,
  kMutter,
  kWeston,
  kLabwc,
  kCage,
  kPhoc,
  kWayfire,
  kMiriway,
  kHyprland,
};

class Desktop : public HeadlessSession {
 public:
  virtual DesktopKind kind() const = 0;

  // The absolute path of the Wayland socket: what WAYLAND_DISPLAY names.
  const std::string& socket() const { return socket_; }
  // The directory the socket is in: the session's runtime directory, where
  // runs on its display take their turns.
  std::string runtimeDirectory() const { return socket_.substr(0, socket_.rfind('/')); }
  // What a run of the tool is given to reach the desktop (NAME=value each),
  // as a session gives it: the display and the runtime directory.
  virtual std::vector<std::string> toolEnvironment() const {
    return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtimeDirectory()};
  }
  // The tool a run starts: the build's, unless the desktop grants only an
  // installed copy.
  virtual std::string tool() const { return KEYPRESS_TOOL_PATH; }
  // Starts `observer` on the desktop and waits until its window has the
  // focus the desktop gives it.
  virtual bool startObserver(Observer* observer, std::string* why) {
    return observer->start(socket_, why);
  }
  // Whether the last events of a run may reach the window after the run has
  // ended (the desktop answers a request before a window has its event).
  virtual bool answersBeforeTheWindowHasIt() const { return false; }
  // How long the focused window may stop reading in the middle of the
  // wheel's cap and keep its connection: a quarter of a second, but where
  // the compositor cuts a window off after fewer unread events than the
  // wheel's pace brings in that time (Mir).
  virtual int windowPauseKeptMs() const { return 250; }
  // Whether the desktop may hand a run's keys to the window before the
  // keymap of the run's keyboard (Mir, in most runs), so that the window
  // reads them with the keymap it had: the system's, as on KWin and mutter.
  virtual bool mayHandKeysBeforeTheirKeymap() const { return false; }
  // Whether a desktop whose kind keeps a gone client's keys down (KWin)
  // lets go of them itself in this version: a run there needs no guardian,
  // as on mutter, whatever the tables' column for its kind says.
  virtual bool releasesAGoneClientsKeysItself() const { return false; }

  void stop() override {
    HeadlessSession::stop();
    socket_.clear();
  }

 protected:
  std::string socket_;
};

// The tool at `tool` with `environment` (NAME=value each) and no other
// session variable, started by a caller so starved (child_process.h);
// false, saying why, when it cannot start.
bool startToolWith(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, RunningChild* child,
                   std::string* why, const keypress_test::Starvation& starvation = {});
// Runs it to its end (30 s at most: then killed and marked hung); a failure
// to start is written as the ending's standard error.
ChildEnding runToolWith(const std::string& tool, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment,
                        const keypress_test::Starvation& starvation = {});
// The shipped tool (the build's) so.
ChildEnding runTool(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment);

// The run posted: status 0 and not a byte written.
void expectPosted(const ChildEnding& ending);
// The run was refused: status 1, `line` on standard error, nothing else.
void expectRefused(const ChildEnding& ending, const std::string& line);

}  // namespace desktop_test
