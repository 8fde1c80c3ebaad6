#include "platform/x11/x11_turn.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_library.h"

namespace keypress {
namespace {

constexpr char kTurnName[] = "_DULVIX_KEYPRESS_TURN";
// A run lasts at least 15 ms, so asking more often only slows the one that
// holds the turn (each try grabs the server for a moment).
constexpr long kRetryNs = 4 * 1000 * 1000;

enum class Try { kTaken, kOwned, kNoAnswer };

// The look-and-take itself: the server is grabbed from the look until the
// ungrab is flushed. The keys down are asked with the look, and kept when
// the turn is taken.
Try lookAndTake(XConnection* connection, xcb_atom_t name, xcb_window_t owner,
                X11KeysDown* keysDown) {
  xcb_connection_t* xcb = connection->xcb;
  xcb_grab_server(xcb);
  const unsigned look = xcb_get_selection_owner(xcb, name).sequence;
  const unsigned keys = xcb_query_keymap(xcb).sequence;
  auto* current = static_cast<xcb_get_selection_owner_reply_t*>(awaitReply(connection, look));
  auto* down = static_cast<xcb_query_keymap_reply_t*>(
      current != nullptr ? awaitReply(connection, keys) : nullptr);
  if (down == nullptr) {
    if (current == nullptr) xcb_discard_reply(xcb, keys);
    free(current);
    return Try::kNoAnswer;
  }
  const bool unowned = current->owner == XCB_NONE;
  free(current);
  if (unowned) noteKeysDownAnswer(keysDown, down->keys, keys);
  free(down);
  if (unowned) xcb_set_selection_owner(xcb, owner, name, XCB_CURRENT_TIME);
  xcb_ungrab_server(xcb);
  xcb_flush(xcb);
  return unowned ? Try::kTaken : Try::kOwned;
}

// Blocks the signals whose default stops the process and returns the mask
// that was in force. A run stopped while it holds the server grabbed would
// freeze every client of the display until it is continued; held, the stop
// takes effect once the ungrab is on its way. A run that ends instead lets
// go of the grab with its connection. (SIGSTOP cannot be held.)
sigset_t holdStops() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTSTP);
  sigaddset(&stops, SIGTTIN);
  sigaddset(&stops, SIGTTOU);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &stops, &previous);
  return previous;
}

// One atomic look-and-take: nobody can take the turn between the look and
// the take while the server is grabbed. The take and the ungrab need no
// answer; they go out with the run's next request. The look has the
// connection's deadline: a server that stops answering while the run waits
// for its turn ends the run as stopped answering, never as busy. A run that
// gives up with the server grabbed ends its connection, and the grab with it.
Try tryOnce(XConnection* connection, xcb_atom_t name, xcb_window_t owner,
            X11KeysDown* keysDown) {
  const sigset_t previous = holdStops();
  const Try result = lookAndTake(connection, name, owner, keysDown);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

}  // namespace

X11TurnRequest requestTurn(xcb_connection_t* connection) {
  X11TurnRequest request;
  request.name =
      xcb_intern_atom(connection, 0, sizeof kTurnName - 1, kTurnName);
  request.owner = xcb_generate_id(connection);
  const xcb_screen_t* screen =
      xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_create_window(connection, 0, request.owner, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  return request;
}

TurnOutcome takeTurn(XConnection* connection, X11TurnRequest request,
                     X11KeysDown* keysDown) {
  auto* atom = static_cast<xcb_intern_atom_reply_t*>(
      awaitReply(connection, request.name.sequence));
  if (atom == nullptr) return TurnOutcome::kNoAnswer;
  const xcb_atom_t name = atom->atom;
  free(atom);
  const int64_t deadline = monotonicMs() + kTurnWaitMs;
  for (;;) {
    switch (tryOnce(connection, name, request.owner, keysDown)) {
      case Try::kTaken:
        return TurnOutcome::kTaken;
      case Try::kNoAnswer:
        return TurnOutcome::kNoAnswer;
      case Try::kOwned:
        break;
    }
    if (monotonicMs() >= deadline) return TurnOutcome::kBusy;
    sleepWhole(kRetryNs);
  }
}

}  // namespace keypress
