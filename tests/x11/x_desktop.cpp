#include "x_desktop.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <xcb/xcb.h>

#include "x_connection.h"

namespace x11_test {
namespace {

// How long a server may take to serve its first client.
constexpr int kServerStartMs = 20000;
// The selection a run owns while it has the display's turn.
constexpr char kTurnName[] = "_DULVIX_KEYPRESS_TURN";

// Whether `display`'s lock file names `pid`: the server on that number is
// the one the suite started, not another's.
bool lockedBy(int number, pid_t pid) {
  std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
  long owner = 0;
  return (lock >> owner) && owner == pid;
}

// A client of the test's own that owns the turn's selection until it goes.
class HeldSelection : public desktop_test::HeldTurn {
 public:
  explicit HeldSelection(xcb_connection_t* connection) : connection_(connection) {}
  ~HeldSelection() override { xcb_disconnect(connection_); }

 private:
  xcb_connection_t* connection_;
};

}  // namespace

bool XDesktop::startOn(int number, std::string* why) {
  const std::string name = ":" + std::to_string(number);
  // A number another server holds makes Xvfb end at once; one whose holder
  // has gone it takes over.
  if (!startServer(desktop_test::specOf({KEYPRESS_XVFB_PATH, name, "-noreset", "-nolisten", "tcp",
                                         "-nolisten", "local", "-r", "-screen", "0", "800x600x24"},
                                        {}),
                   why)) {
    return false;
  }
  const int64_t deadline = keypress_test::monotonicMs() + kServerStartMs;
  while (keypress_test::monotonicMs() < deadline && running()) {
    std::string ignored;
    if (lockedBy(number, server()->pid())) {
      if (xcb_connection_t* probe = connectTo(name, &ignored)) {
        xcb_disconnect(probe);
        number_ = number;
        pid_ = server()->pid();
        display_ = name;
        socket_ = "/tmp/.X11-unix/X" + std::to_string(number);
        return true;
      }
    }
    keypress_test::sleepMs(20);
  }
  *why = "Xvfb did not serve " + name + " within " + std::to_string(kServerStartMs) + " ms";
  signal(SIGKILL);
  return false;
}

bool XDesktop::start(std::string* why) {
  if (!makeDirectory("keypress-x", why)) return false;
  const int first = 200 + static_cast<int>(getpid() % 700);
  for (int tried = 0; tried < 50; ++tried) {
    if (startOn(first + tried, why)) return true;
    signal(SIGKILL);  // the number was another's: Xvfb ends, or is ended
  }
  *why = "no display number was free for Xvfb: " + *why + "\n" + log();
  return false;
}

void XDesktop::stop() {
  Desktop::stop();
  // A server killed outright leaves its lock file and socket behind.
  if (number_ >= 0 && lockedBy(number_, pid_)) {
    unlink(("/tmp/.X" + std::to_string(number_) + "-lock").c_str());
    unlink(("/tmp/.X11-unix/X" + std::to_string(number_)).c_str());
  }
  number_ = -1;
  pid_ = -1;
  display_.clear();
}

std::vector<std::string> XDesktop::toolLauncher() const {
  return keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER");
}

bool XDesktop::startObserver(desktop_test::Observer* observer, std::string* why) {
  return observer->startProgram({KEYPRESS_X_OBSERVER_PATH}, {"DISPLAY=" + display_}, why);
}

std::unique_ptr<desktop_test::HeldTurn> XDesktop::takeTheTurn() const {
  std::string why;
  xcb_connection_t* connection = connectTo(display_, &why);
  if (connection == nullptr) return nullptr;
  auto holder = std::make_unique<HeldSelection>(connection);
  auto* atom = static_cast<xcb_intern_atom_reply_t*>(replyWithin(
      connection, xcb_intern_atom(connection, 0, sizeof kTurnName - 1, kTurnName).sequence,
      kAnswerMs));
  if (atom == nullptr) return nullptr;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, 0, window, firstRoot(connection), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(connection, window, atom->atom, XCB_CURRENT_TIME);
  auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(replyWithin(
      connection, xcb_get_selection_owner(connection, atom->atom).sequence, kAnswerMs));
  const bool ours = owner != nullptr && owner->owner == window;
  free(owner);
  free(atom);
  if (!ours) return nullptr;
  return holder;
}

}  // namespace x11_test
