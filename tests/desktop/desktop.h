// A desktop the shipped tool posts into, as the shared cases see it: a
// headless session with a Wayland socket (or an X display), what a run of
// the tool is given to reach it, and how the observer's window gets its
// focus there. Each desktop says where it differs (which tool it runs, when
// what a run posted has reached the window, how a test holds its turn).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop_observer.h"
#include "headless_session.h"
#include "tool_process.h"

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
  kX,
  kWayfire,
  kMiriway,
  kHyprland,
};

// The display's turn as a test holds it, as a run holds it: given back when
// this goes.
class HeldTurn {
 public:
  virtual ~HeldTurn() = default;
};

class Desktop : public HeadlessSession {
 public:
  virtual DesktopKind kind() const = 0;

  // The absolute path of the socket its server listens on: what
  // WAYLAND_DISPLAY names (on X, the display's socket file).
  const std::string& socket() const { return socket_; }
  // The session's runtime directory: on Wayland the directory the socket is
  // in, where runs on its display take their turns.
  virtual std::string runtimeDirectory() const { return socket_.substr(0, socket_.rfind('/')); }
  // What a run of the tool is given to reach the desktop (NAME=value each),
  // as a session gives it: the display and the runtime directory.
  virtual std::vector<std::string> toolEnvironment() const {
    return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtimeDirectory()};
  }
  // The tool a run starts: the build's, unless the desktop grants only an
  // installed copy.
  virtual std::string tool() const { return KEYPRESS_TOOL_PATH; }
  // The words a run is started under (a launcher such as valgrind).
  virtual std::vector<std::string> toolLauncher() const { return {}; }
  // How a run of the tool with `arguments` starts there (tool_process.h):
  // the tool, its environment and launcher, dying with the suite.
  keypress_test::ToolStart toolStart(const std::vector<std::string>& arguments) const;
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
  // How many runs of each of the five commands of the turns' case start at
  // once: four (twenty runs), but where the machine cannot run twenty
  // within a run's 2 s of waiting, however the desktop answers (an
  // emulated one).
  virtual int runsAtOnceOfEachCommand() const { return 4; }
  // Whether a desktop whose kind keeps a gone client's keys down (KWin)
  // lets go of them itself in this version: a run there needs no guardian,
  // as on mutter, whatever the tables' column for its kind says.
  virtual bool releasesAGoneClientsKeysItself() const { return false; }
  // Takes the display's turn as a run takes it (on Wayland a lock on the
  // display's turn file); null when another holds it.
  virtual std::unique_ptr<HeldTurn> takeTheTurn() const;

  // Why a test cannot give this desktop a keymap of the user's own, "" when
  // it can (useLayouts, activateLayout).
  virtual std::string whyNoUserLayouts() const {
    return "the suite of this desktop sets no keymap of the user's";
  }
  // Makes the user's keymap that of the XKB layouts `layouts` ("us(dvorak)",
  // "de,us"), its first layout active, as the user's settings or keyboard
  // make it, for the runs that follow: through the desktop's settings, or
  // where the desktop has no keyboard of its own, through the observer's,
  // which stands for the user's. False, saying why, when it did not.
  virtual bool useLayouts(const std::string& layouts, Observer* observer, std::string* why) {
    (void)layouts, (void)observer;
    *why = whyNoUserLayouts();
    return false;
  }
  // Makes layout `index` of them the active one, as the user's switch does.
  virtual bool activateLayout(unsigned index, Observer* observer, std::string* why) {
    (void)index, (void)observer;
    *why = whyNoUserLayouts();
    return false;
  }

  void stop() override {
    HeadlessSession::stop();
    socket_.clear();
  }

 protected:
  std::string socket_;
};

// The run posted: status 0 and not a byte written.
void expectPosted(const ChildEnding& ending);
// The run was refused: status 1, `line` on standard error, nothing else.
void expectRefused(const ChildEnding& ending, const std::string& line);

}  // namespace desktop_test
