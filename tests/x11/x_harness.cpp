/*
 * Supplies what an X test needs: an Xvfb process, an observer of key and button events, a poster
 * of fake input, and a child process whose output is collected. The observer takes two copies of
 * the same events, one through the RECORD extension and one delivered to the root window; a reader
 * thread for each files them under a shared mutex and wakes waiting callers. Markers sent through
 * the server delimit a capture, so start() comes before the input and stop() after it. Replies and
 * child exits are waited for against deadlines, so that a hung process becomes a reported failure.
 */
#include "x_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply
#include <xcb/xtest.h>

#include "child_setup.h"

extern char** environ;

namespace x11_test {
namespace {

// How long a server may take to come up, and to go when asked.
constexpr int kServerStartMs = 20000;
// kill() can spend this twice: once after the requested signal and once after SIGKILL.
constexpr int kServerStopMs = 5000;
// How long the server may take to confirm the start and the end of a capture.
constexpr int kCaptureHandshakeMs = 10000;

// Reads errno, so it has to be called before close() or another call can overwrite it.
std::string errnoText(const char* what) {
  return std::string(what) + ": " + strerror(errno);
}

// Waits for `pid` until `timeoutMs` has passed; true once it is reaped.
bool reapWithin(pid_t pid, int timeoutMs, int* status) {
  // With a timeout of 0 this makes one pass and does not sleep, which is how start() and running()
  // ask whether the server has ended.
  const int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    // The status is not written in this case, so the caller's initial 0 stays and reads as a
    // normal exit with status 0.
    if (got < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (nowMs() >= deadline) return false;
    sleepMs(2);
  }
}

// An empty string stands for a usable connection; connectTo() relies on that.
std::string xcbConnectionError(xcb_connection_t* connection) {
  switch (xcb_connection_has_error(connection)) {
    case 0: return "";
    case XCB_CONN_ERROR: return "connection failed (socket or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
    default: return "connection error";
  }
}

xcb_connection_t* connectTo(const std::string& display, std::string* why) {
  // Even a failed connection is an object, not null: it carries the error and has to be
  // disconnected to be freed.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const std::string error = xcbConnectionError(connection);
  if (!error.empty()) {
    *why = "cannot connect to " + display + ": " + error;
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

xcb_window_t firstRoot(xcb_connection_t* connection) {
  // The iterator begins at screen 0, whichever screen the display name selects.
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

}  // namespace

int64_t nowMs() {
  timespec now;
  // The monotonic clock does not jump when the wall clock is set, so deadlines computed from it
  // hold.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(int ms) {
  timespec remaining = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep writes back the time not yet slept, so the loop sleeps just the rest.
  // 1500 ms start out as 1 s and 500000000 ns.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// VirtualDisplay

VirtualDisplay::~VirtualDisplay() {
  stop();
  if (log_ >= 0) close(log_);
}

std::string VirtualDisplay::log() const {
  std::string text;
  char buffer[4096];
  ssize_t got;
  // The server's standard error shares this file's offset, since the descriptor was inherited over
  // fork. pread leaves the offset alone; a plain read with a seek would make the server's next
  // output land in the wrong place. Without a log file the first pread fails and the text is
  // empty.
  for (off_t at = 0; (got = pread(log_, buffer, sizeof buffer, at)) > 0; at += got) {
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Forks Xvfb and waits for one line on a pipe. A line with digits gives the name; the end of the
// pipe or the deadline gives false, with the process reaped or stopped before returning.
bool VirtualDisplay::start(const std::vector<std::string>& extraArguments, std::string* why) {
  stop();
  if (log_ >= 0) close(log_);
  // The file has no name, so closing the last descriptor removes it. A failure here is tolerated:
  // the server's errors then go to /dev/null.
  log_ = open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // The server writes its display number to this descriptor once it accepts
  // clients; the child finds it as descriptor 3.
  constexpr int kDisplayFdInChild = 3;
  // With -displayfd the server picks a free number itself. Without -noreset it would reset its
  // state whenever the last client disconnects, for instance between two runs of the tool.
  std::vector<std::string> arguments = {KEYPRESS_XVFB_PATH, "-displayfd",
                                        std::to_string(kDisplayFdInChild), "-noreset",
                                        "-nolisten", "tcp", "-screen", "0", "800x600x24"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  // These pointers aim into `arguments`, which must not change any more before the exec. The array
  // is built before the fork because another thread could hold the allocator's lock at that
  // moment, and the child would then block on it.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int ends[2];
  // Close-on-exec keeps both ends out of other programs the test starts. A stray copy of the write
  // end would keep the pipe open after the server's death, and the loop below would wait out its
  // whole deadline.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *why = errnoText("pipe");
    return false;
  }
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *why = errnoText("fork");
    close(ends[0]);
    close(ends[1]);
    if (devNull >= 0) close(devNull);
    return false;
  }
  if (pid == 0) {
    // Dies with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and prctl, in which case no signal will come. The
    // changed parent id shows it.
    if (getppid() != parent) _exit(127);
    keypress_test::resetSignalsInChild();
    if (devNull >= 0) {
      // dup2 makes copies without the close-on-exec flag, so descriptors 0 to 2 survive the exec
      // while the originals are closed by it.
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(log_ >= 0 ? log_ : devNull, 2);
    }
    // When the pipe's end already is descriptor 3, dup2 onto itself would do nothing and leave
    // close-on-exec set. The flag is then cleared directly.
    if (ends[1] == kDisplayFdInChild) {
      fcntl(kDisplayFdInChild, F_SETFD, 0);
    } else {
      dup2(ends[1], kDisplayFdInChild);
    }
    execv(argv[0], argv.data());
    // Reached when execv failed. _exit skips the exit handlers and the buffered output that the
    // fork copied from the test process.
    _exit(127);
  }
  pid_ = pid;
  // As long as the parent held a write end of its own, read would not report the end of the pipe
  // when the server dies.
  close(ends[1]);
  if (devNull >= 0) close(devNull);

  std::string number;
  const int64_t deadline = nowMs() + kServerStartMs;
  bool ended = false;
  // The number may arrive in pieces, so the reads are collected until the newline shows that it is
  // complete.
  while (!ended && number.find('\n') == std::string::npos) {
    const int64_t left = deadline - nowMs();
    if (left <= 0) break;
    pollfd waiting = {ends[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got > 0) {
      number.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // End of the pipe or a real read error: no more digits can come.
      ended = true;
    }
  }
  close(ends[0]);
  const size_t newline = number.find('\n');
  // A newline at position 0 means that no digits came before it. "7\n" passes and becomes ":7".
  if (newline == std::string::npos || newline == 0) {
    int status = 0;
    if (reapWithin(pid_, 0, &status)) {
      pid_ = -1;
      *why = std::string("Xvfb ended before accepting clients (") +
             (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                : std::string("signal ") + strsignal(WTERMSIG(status))) +
             "): " + log();
    } else {
      *why = "Xvfb did not report a display number within " +
             std::to_string(kServerStartMs) + " ms";
      // The server is alive but silent, so it has to be ended here.
      stop();
    }
    return false;
  }
  name_ = ":" + number.substr(0, newline);
  return true;
}

void VirtualDisplay::stop() { kill(SIGTERM); }

void VirtualDisplay::kill(int sig) {
  // The guard matters: kill() with 0 would signal the caller's whole process group, and with -1
  // every process it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, sig);
  int status = 0;
  if (!reapWithin(pid_, kServerStopMs, &status)) {
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught or ignored; this second wait collects the process so that it does
    // not stay a zombie.
    reapWithin(pid_, kServerStopMs, &status);
  }
  pid_ = -1;
}

bool VirtualDisplay::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Asking also reaps. Once reaped, the id may be given to another process, so it is forgotten at
  // once and a later kill() finds nothing to signal.
  if (reapWithin(pid_, 0, &status)) {
    pid_ = -1;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Events

bool isKeyEvent(const DeviceEvent& event) {
  return event.type == XCB_KEY_PRESS || event.type == XCB_KEY_RELEASE;
}

bool isPress(const DeviceEvent& event) {
  return event.type == XCB_KEY_PRESS || event.type == XCB_BUTTON_PRESS;
}

std::string transition(const DeviceEvent& event) {
  std::string text = isKeyEvent(event) ? "" : "button";
  text += std::to_string(event.detail);
  text += isPress(event) ? "v" : "^";
  return text;
}

// Writes every event as a word first and then scans the words for repeated pairs, which keeps the
// text of a long run of clicks readable.
std::string transitions(const std::vector<DeviceEvent>& events) {
  std::vector<std::string> words;
  for (const DeviceEvent& event : events) words.push_back(transition(event));
  std::string text;
  size_t i = 0;
  while (i < words.size()) {
    // A pair repeated three times or more is folded.
    size_t repeats = 1;
    // Compares the pair at i with the pairs after it. For 38v 38^ 38v 38^ 56v the count stops at
    // 2, too few to fold, so the words are written out one by one.
    while (i + 2 * repeats + 1 < words.size() && words[i + 2 * repeats] == words[i] &&
           words[i + 2 * repeats + 1] == words[i + 1]) {
      ++repeats;
    }
    if (!text.empty()) text += ' ';
    if (repeats >= 3) {
      text += "(" + words[i] + " " + words[i + 1] + ")x" + std::to_string(repeats);
      i += 2 * repeats;
    } else {
      text += words[i];
      // One word at a time, not two, so that a run of pairs is also found when it begins at an odd
      // position.
      ++i;
    }
  }
  return text.empty() ? "(nothing)" : text;
}

std::string timeline(const std::vector<DeviceEvent>& events) {
  std::string text;
  for (const DeviceEvent& event : events) {
    char line[96];
    // Times count from the first event, and the unsigned subtraction survives a wrap of the
    // server's 32-bit clock. The longest possible line has 45 characters, well within the buffer.
    snprintf(line, sizeof line, "  %-10s at +%u ms, state 0x%04x\n", transition(event).c_str(),
             static_cast<unsigned>(event.time - events.front().time), event.state);
    text += line;
  }
  return text.empty() ? "  (nothing)\n" : text;
}

// ---------------------------------------------------------------------------
// EventObserver

namespace {

// How long a question to the server may take before the server is taken
// for hung.
constexpr int kAnswerMs = 10000;

// The reply to request `sequence`, or null when there is none within
// `timeoutMs` (a hung server fails the test instead of stalling it).
void* replyWithin(xcb_connection_t* connection, unsigned int sequence, int timeoutMs) {
  // Requests wait in xcb's buffer; unflushed, the one asked about might not have reached the
  // server.
  xcb_flush(connection);
  const int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Nonzero means that waiting longer is pointless: the reply is there, the server sent an
    // error, or the connection is broken. In the last two cases the reply is null, so callers
    // cannot tell them from a timeout.
    if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
      free(error);
      return reply;
    }
    // poll also returns for data that is not this reply, or on a signal, so the time left is
    // computed again on each pass.
    const int64_t left = deadline - nowMs();
    if (left <= 0) return nullptr;
    pollfd waiting = {xcb_get_file_descriptor(connection), POLLIN, 0};
    poll(&waiting, 1, static_cast<int>(left));
  }
}

// Asking for the input focus changes nothing on the server. Since a client's requests are handled
// in order, the answer also shows that the ones sent earlier on this connection were handled.
bool roundTripWithin(xcb_connection_t* connection, int timeoutMs) {
  void* reply =
      replyWithin(connection, xcb_get_input_focus(connection).sequence, timeoutMs);
  free(reply);
  return reply != nullptr;
}

// The markers that open and close a capture of the delivered copy.
enum Marker : uint32_t { kBeginCapture = 1, kEndCapture = 2 };

// Given both ends of both ranges, std::equal also compares the lengths, so a missing last event
// counts as a difference.
bool sameEvents(const std::vector<DeviceEvent>& a, const std::vector<DeviceEvent>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const DeviceEvent& x, const DeviceEvent& y) {
                      return x.type == y.type && x.detail == y.detail && x.time == y.time &&
                             x.state == y.state;
                    });
}

}  // namespace

// Sets up three connections: control_ asks questions and manages the recording context, recorded_
// receives the recording, and delivered_ receives the events selected on the root window. A
// failure on the way closes whatever was opened. The reader thread starts last, once the marker
// window and atom that it compares with are known.
bool EventObserver::open(const std::string& display, std::string* why) {
  close();
  control_ = connectTo(display, why);
  if (control_ == nullptr) return false;
  const xcb_query_extension_reply_t* record = xcb_get_extension_data(control_, &xcb_record_id);
  if (record == nullptr || !record->present) {
    *why = display + " has no RECORD extension";
    close();
    return false;
  }
  free(replyWithin(control_,
                   xcb_record_query_version(control_, XCB_RECORD_MAJOR_VERSION,
                                            XCB_RECORD_MINOR_VERSION)
                       .sequence,
                   kAnswerMs));

  // Device events of every client, present and future: the key and button
  // transitions as the server processes them, each a 32-byte core event
  // with no header before it.
  context_ = xcb_generate_id(control_);
  // The codes are consecutive, 2 to 5: key press, key release, button press, button release.
  // Pointer motion is 6 and stays out.
  xcb_record_range_t range = {};
  range.device_events.first = XCB_KEY_PRESS;
  range.device_events.last = XCB_BUTTON_RELEASE;
  const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
  xcb_generic_error_t* error = xcb_request_check(
      control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &everyone, &range));
  if (error != nullptr) {
    *why = "cannot create a recording context: X error " + std::to_string(error->error_code);
    free(error);
    // The server made no such context, so close() must not ask it to free one.
    context_ = 0;
    close();
    return false;
  }
  if (!loadKeyboardMapping()) {
    *why = "cannot read the keyboard mapping of " + display;
    close();
    return false;
  }

  // An enabled context keeps replying on the connection that enabled it. The recording therefore
  // gets its own, and control_ remains free to send the request that ends it.
  recorded_ = connectTo(display, why);
  delivered_ = connectTo(display, why);
  if (recorded_ == nullptr || delivered_ == nullptr) {
    close();
    return false;
  }
  // The delivered copy: every key and button event the server gives the
  // root window. Only one client may select button presses on a window.
  const xcb_window_t root = firstRoot(delivered_);
  const uint32_t deviceEvents = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
  error = xcb_request_check(delivered_, xcb_change_window_attributes_checked(
                                            delivered_, root, XCB_CW_EVENT_MASK, &deviceEvents));
  if (error != nullptr) {
    *why = "cannot select device events on the root window of " + display + " (X error " +
           std::to_string(error->error_code) + "): is another observer there?";
    free(error);
    close();
    return false;
  }
  // An unmapped window of this connection's own, to which the markers are
  // sent: with an empty event mask they go to the window's creator. Being
  // unmapped, it takes neither the pointer nor the focus from the root.
  markerWindow_ = xcb_generate_id(delivered_);
  xcb_create_window(delivered_, 0, markerWindow_, root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  // 20 is the length of the name without its terminating zero.
  xcb_intern_atom_reply_t* atom = static_cast<xcb_intern_atom_reply_t*>(replyWithin(
      delivered_, xcb_intern_atom(delivered_, 0, 20, "KEYPRESS_TEST_MARKER").sequence,
      kAnswerMs));
  if (atom == nullptr) {
    *why = display + " does not answer";
    close();
    return false;
  }
  markerAtom_ = atom->atom;
  free(atom);
  {
    // Counters from an earlier session would mislead mark(): with 4 markers still noted as seen,
    // the first new marker, serial 1, would pass as arrived before it was even sent.
    std::lock_guard<std::mutex> lock(mutex_);
    deliveredEnded_ = false;
    capturing_ = false;
    markersSeen_ = 0;
    markersSent_ = 0;
  }
  deliveredReader_ = std::thread(&EventObserver::readDelivered, this);
  return true;
}

// Takes a snapshot of the keysyms and modifiers for keysymOf() and modifierMaskOf(). It is read
// once in open(), so a mapping changed later is not noticed until the next open().
bool EventObserver::loadKeyboardMapping() {
  const xcb_setup_t* setup = xcb_get_setup(control_);
  minKeycode_ = setup->min_keycode;
  // Both ends are included: keycodes 8 to 255 make 248.
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto* mapping = static_cast<xcb_get_keyboard_mapping_reply_t*>(replyWithin(
      control_, xcb_get_keyboard_mapping(control_, minKeycode_, count).sequence, kAnswerMs));
  if (mapping == nullptr) return false;
  keysymsPerKeycode_ = mapping->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  // One flat table with keysyms_per_keycode entries for each keycode. It is copied because the
  // pointer leads into the reply, which is freed next.
  keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping));
  free(mapping);

  auto* modifiers = static_cast<xcb_get_modifier_mapping_reply_t*>(
      replyWithin(control_, xcb_get_modifier_mapping(control_).sequence, kAnswerMs));
  if (modifiers == nullptr) return false;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers);
  const int perModifier = modifiers->keycodes_per_modifier;
  modifierMasks_.clear();
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      // The table has eight rows of perModifier keycodes, in the order Shift, Lock, Control, Mod1
      // to Mod5, and row 2 gives mask 4. A keycode of 0 is an unused slot. The bits are combined
      // because one key may stand in several rows.
      const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
      if (keycode != 0) modifierMasks_[keycode] |= static_cast<uint16_t>(1u << modifier);
    }
  }
  free(modifiers);
  return true;
}

// The order matters: the capture is ended while the connections still work, then the delivered
// reader is joined, and after that the connections are freed. Disconnecting earlier would free an
// object the reader is still using.
void EventObserver::close() {
  stop();
  if (deliveredReader_.joinable()) {
    // The reader waits for the next event: cutting the connection ends it.
    shutdown(xcb_get_file_descriptor(delivered_), SHUT_RDWR);
    deliveredReader_.join();
  }
  // On a broken connection the request could not arrive.
  if (control_ != nullptr && context_ != 0 && xcb_connection_has_error(control_) == 0) {
    xcb_record_free_context(control_, context_);
    xcb_flush(control_);
  }
  for (xcb_connection_t** connection : {&control_, &recorded_, &delivered_}) {
    if (*connection != nullptr) xcb_disconnect(*connection);
    *connection = nullptr;
  }
  context_ = 0;
}

// Body of the delivered reader thread, from open() until its connection ends. It waits for an
// event without holding the mutex and takes it just to file that event, so callers can get at the
// state in between.
void EventObserver::readDelivered() {
  for (;;) {
    xcb_generic_event_t* event = xcb_wait_for_event(delivered_);
    std::lock_guard<std::mutex> lock(mutex_);
    // No event means the connection is gone, cut by close() or lost with the server. Events filed
    // so far stay in the list for stop() to return, and waiting callers are woken so that they
    // need not sit out their timeout.
    if (event == nullptr) {
      deliveredEnded_ = true;
      capturing_ = false;
      changed_.notify_all();
      return;
    }
    // The top bit marks events sent with SendEvent. The markers are sent that way, so the bit has
    // to be masked off before the type is compared.
    const uint8_t type = event->response_type & 0x7f;
    if (type >= XCB_KEY_PRESS && type <= XCB_BUTTON_RELEASE) {
      if (capturing_) {
        // Button events have the same layout as key events, with the button in place of the
        // keycode.
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        deliveredEvents_.push_back({type, key->detail, key->time, key->state});
      }
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->window == markerWindow_ && message->type == markerAtom_) {
        if (message->data.data32[0] == kBeginCapture) {
          // The marker is where the capture begins in the stream, so anything filed earlier is
          // dropped here and not in start(), which runs on another thread.
          deliveredEvents_.clear();
          capturing_ = true;
        } else {
          capturing_ = false;
        }
        // Noted under the same lock as the change of capturing_, so when mark() sees this serial
        // the switch has already happened.
        markersSeen_ = message->data.data32[1];
      }
    }
    free(event);
    changed_.notify_all();
  }
}

// Sends a marker through the server and waits until the reader thread has met it. The server
// delivers events to a connection in order, so device events delivered ahead of the marker have
// been filed by then. The mutex is released before sending, since the reader needs it to make
// progress.
bool EventObserver::mark(uint32_t kind) {
  uint32_t serial;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deliveredEnded_) return false;
    // Growing serials tell a late marker from the awaited one: if 3 timed out and arrives during
    // the wait for 4, the wait goes on.
    serial = ++markersSent_;
  }
  xcb_client_message_event_t marker = {};
  marker.response_type = XCB_CLIENT_MESSAGE;
  marker.format = 32;
  marker.window = markerWindow_;
  marker.type = markerAtom_;
  marker.data.data32[0] = kind;
  marker.data.data32[1] = serial;
  xcb_send_event(delivered_, 0, markerWindow_, 0, reinterpret_cast<const char*>(&marker));
  xcb_flush(delivered_);
  std::unique_lock<std::mutex> lock(mutex_);
  // A lost connection also ends the wait, so the serial is tested once more: a marker that came
  // through before the loss still counts.
  return changed_.wait_for(lock, std::chrono::milliseconds(kCaptureHandshakeMs),
                           [&] { return markersSeen_ >= serial || deliveredEnded_; }) &&
         markersSeen_ >= serial;
}

// Ends any running capture, discarding its events, then opens the delivered copy and after it the
// recording. stop() closes them in the reverse order, so the recorded span lies within the
// delivered one.
bool EventObserver::start(std::string* why, Copies copies) {
  stop();
  if (delivered_ == nullptr) {
    *why = "the observer is not connected";
    return false;
  }
  if (!mark(kBeginCapture)) {
    *why = "the server does not answer";
    return false;
  }
  if (copies == Copies::kDeliveredOnly) return true;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset before the thread exists, so that flags from the previous recording cannot satisfy the
    // wait below.
    recordedEvents_.clear();
    recordStarted_ = false;
    recordEnded_ = false;
  }
  // The request is sent here, and the thread gets just its sequence number, with which it collects
  // the replies.
  const xcb_record_enable_context_cookie_t cookie =
      xcb_record_enable_context(recorded_, context_);
  xcb_flush(recorded_);
  recordReader_ = std::thread(&EventObserver::readRecorded, this, cookie.sequence);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(kCaptureHandshakeMs),
                    [this] { return recordStarted_ || recordEnded_; });
  if (!recordStarted_) {
    *why = "the server did not begin recording";
    // stop() locks this same mutex, which is not recursive; still holding it would deadlock.
    lock.unlock();
    stop();
    return false;
  }
  return true;
}

// Body of the recording's reader thread, which lives for one recording. It ends at the end-of-data
// reply, on an error, or when the connection is cut.
void EventObserver::readRecorded(unsigned int sequence) {
  const xcb_record_enable_context_cookie_t cookie = {sequence};
  for (;;) {
    // One request, many replies: each call takes the next one.
    xcb_generic_error_t* error = nullptr;
    xcb_record_enable_context_reply_t* reply =
        xcb_record_enable_context_reply(recorded_, cookie, &error);
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the flag here too lets start() and stopRecording() stop waiting for a recording that
    // will send nothing more.
    if (reply == nullptr) {
      free(error);
      recordEnded_ = true;
      changed_.notify_all();
      return;
    }
    enum Category { kFromServer = 0, kStartOfData = 4, kEndOfData = 5 };
    if (reply->category == kStartOfData) recordStarted_ = true;
    if (reply->category == kFromServer) {
      const uint8_t* bytes = xcb_record_enable_context_data(reply);
      const int length = xcb_record_enable_context_data_length(reply);
      // A reply may carry several events back to back: 96 bytes hold three, at offsets 0, 32 and
      // 64.
      for (int at = 0; at + 32 <= length; at += 32) {
        xcb_key_press_event_t event;  // buttons share the layout
        // Copied, since the bytes in the reply are not an object of this type.
        memcpy(&event, bytes + at, sizeof event);
        recordedEvents_.push_back({static_cast<uint8_t>(event.response_type & 0x7f),
                                   event.detail, event.time, event.state});
      }
    }
    // Kept in a variable because the reply is freed before the decision to leave.
    const bool end = reply->category == kEndOfData;
    if (end) recordEnded_ = true;
    free(reply);
    changed_.notify_all();
    if (end) return;
  }
}

// Needs a running recording thread, since joining one that was not started throws; stop() checks
// that first. The request to disable goes through control_. The end-of-data reply follows the
// recorded data, so once it is seen the list is complete.
std::vector<DeviceEvent> EventObserver::stopRecording() {
  if (control_ != nullptr && xcb_connection_has_error(control_) == 0) {
    xcb_record_disable_context(control_, context_);
    xcb_flush(control_);
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kCaptureHandshakeMs),
                           [this] { return recordEnded_; })) {
      // The server keeps silent: cut the connection so that the reader
      // wakes up. RECORD is of no further use to this observer.
      shutdown(xcb_get_file_descriptor(recorded_), SHUT_RDWR);
    }
  }
  // Joined with the mutex released, because the reader may need it for its last step.
  recordReader_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(recordedEvents_, {});
}

// Ends the capture and returns the delivered events. The recording serves as a cross-check: a
// difference is printed and kept in disagreements_, but does not change the result.
std::vector<DeviceEvent> EventObserver::stop() {
  bool capturing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capturing = capturing_;
  }
  // The thread is joined only in stopRecording(), so being joinable means that a recording has yet
  // to be ended.
  const bool recording = recordReader_.joinable();
  if (!capturing && !recording) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(deliveredEvents_, {});  // what a dead server left
  }
  std::vector<DeviceEvent> recorded;
  if (recording) recorded = stopRecording();
  // False when the end marker did not come back. The delivered list may then be incomplete, so
  // comparing it with the recording would prove nothing.
  const bool whole = mark(kEndCapture);
  std::vector<DeviceEvent> delivered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Normally the marker has done this already; without it, the reader would go on filing events
    // after the capture.
    capturing_ = false;
    delivered = std::exchange(deliveredEvents_, {});
  }
  if (recording && whole && !sameEvents(recorded, delivered)) {
    std::string text = "RECORD reported " + std::to_string(recorded.size()) + " events (" +
                       transitions(recorded) + ") where " + std::to_string(delivered.size()) +
                       " were delivered (" + transitions(delivered) + ")";
    // Long sequences are cut to 600 characters to keep the note readable.
    if (text.size() > 600) text = text.substr(0, 600) + "...";
    fprintf(stderr, "note: %s; the delivered ones are taken\n", text.c_str());
    disagreements_.push_back(text);
  }
  return delivered;
}

// Waits for events while a capture runs, without ending it. The result can exceed `count` when
// more arrived at once, and is smaller after a timeout or a lost connection, so callers should
// compare it.
size_t EventObserver::waitForCount(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return deliveredEvents_.size() >= count || deliveredEnded_; });
  return deliveredEvents_.size();
}

// Also true after close(), whose cut ends the reader in the same way; open() resets it.
bool EventObserver::lost() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveredEnded_;
}

// One bit for each keycode, at byte keycode / 8 and bit keycode % 8: keycode 37 is byte 4, bit 5.
// An empty optional means that the server gave no answer, which differs from no key being down.
std::optional<std::array<uint8_t, 32>> EventObserver::keysDown() {
  auto* reply = static_cast<xcb_query_keymap_reply_t*>(
      replyWithin(control_, xcb_query_keymap(control_).sequence, kAnswerMs));
  if (reply == nullptr) return std::nullopt;
  std::array<uint8_t, 32> keys;
  memcpy(keys.data(), reply->keys, keys.size());
  free(reply);
  return keys;
}

std::optional<uint16_t> EventObserver::buttonsDown() {
  auto* reply = static_cast<xcb_query_pointer_reply_t*>(replyWithin(
      control_, xcb_query_pointer(control_, firstRoot(control_)).sequence, kAnswerMs));
  if (reply == nullptr) return std::nullopt;
  // The reply's mask also carries the modifiers in its low eight bits. Just the button bits are
  // kept, beginning with 0x100 for button 1.
  const uint16_t buttons = reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 |
                                          XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 |
                                          XCB_BUTTON_MASK_5);
  free(reply);
  return buttons;
}

// Returns the first keysym of the keycode's row, the one without modifiers. With a lowest keycode
// of 8 and 7 keysyms for each, keycode 38 is at index 30 * 7 = 210. Keycodes outside the table
// give 0, which is X's NoSymbol.
uint32_t EventObserver::keysymOf(uint8_t keycode) {
  if (keycode < minKeycode_ || keysymsPerKeycode_ == 0) return 0;
  const size_t at = static_cast<size_t>(keycode - minKeycode_) * keysymsPerKeycode_;
  return at < keysyms_.size() ? keysyms_[at] : 0;
}

// 0 for a key that is no modifier.
uint16_t EventObserver::modifierMaskOf(uint8_t keycode) {
  const auto found = modifierMasks_.find(keycode);
  return found == modifierMasks_.end() ? 0 : found->second;
}

// ---------------------------------------------------------------------------
// TestPoster

bool TestPoster::open(const std::string& display, std::string* why) {
  close();
  connection_ = connectTo(display, why);
  if (connection_ == nullptr) return false;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
  if (xtest == nullptr || !xtest->present) {
    *why = display + " has no XTEST extension";
    close();
    return false;
  }
  root_ = firstRoot(connection_);
  return true;
}

void TestPoster::close() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
}

// Fakes one key or button transition and returns after a round trip on the same connection, so the
// server has handled the request by then. False means no answer came in time.
bool TestPoster::post(uint8_t type, uint8_t detail) {
  // The time is a delay here, and XCB_CURRENT_TIME is 0: the input takes place at once.
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, 0, 0, 0);
  return roundTripWithin(connection_, kAnswerMs);
}

// ---------------------------------------------------------------------------
// Child

std::string describe(const Ending& ending) {
  // Tested first, because finish() leaves the signal and the exit status unset for a child it had
  // to kill.
  if (ending.hung) return "hung, killed";
  if (ending.signal != 0) {
    return std::string("killed by signal ") + std::to_string(ending.signal) + " (" +
           strsignal(ending.signal) + ")";
  }
  return "exited with status " + std::to_string(ending.exitCode);
}

Child::~Child() {
  // A timeout of 0 kills a child that is still running, so none outlives its object, and the pipes
  // are closed too.
  if (pid_ > 0) finish(0);
}

// Put in front of every child: for instance valgrind with its options. Its
// own messages must go to a file, since both streams are the tool's.
const std::vector<std::string> kLauncher =
    keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER");

// Starts the program, behind the launcher's words if there are any, with its output and errors on
// separate pipes. finish() has to follow to collect both and reap the process.
bool Child::start(const std::string& program, const std::vector<std::string>& arguments,
                  const std::optional<std::string>& display, std::string* why) {
  std::vector<std::string> argvText = kLauncher;
  argvText.push_back(program);
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The comparison includes the equals sign, so a variable whose name just begins with DISPLAY
    // is kept. The test's own display is dropped even if none is given, and the child then sees no
    // DISPLAY at all.
    if (strncmp(*entry, "DISPLAY=", 8) != 0) environment.push_back(*entry);
  }
  if (display) environment.push_back("DISPLAY=" + *display);
  std::vector<char*> argv, envp;
  // Pointers are taken once both lists are complete, since a growing vector moves its strings and
  // would leave them dangling.
  for (std::string& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *why = errnoText("pipe");
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    *why = errnoText("pipe");
    close(out[0]);
    close(out[1]);
    return false;
  }
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) {
    *why = errnoText("fork");
    for (int fd : {out[0], out[1], err[0], err[1], devNull}) close(fd);
    return false;
  }
  if (pid == 0) {
    keypress_test::resetSignalsInChild();
    dup2(devNull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // execve does not search PATH, so the first word has to be a path to the program.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // With the write ends closed here, the end of each pipe shows that the child, and whoever
  // inherited its streams, has closed them.
  close(out[1]);
  close(err[1]);
  close(devNull);
  pid_ = pid;
  out_ = out[0];
  err_ = err[0];
  return true;
}

// Reads both streams until they end or the deadline passes, then reaps the child or kills it. They
// are read together because a child that fills one pipe blocks until somebody empties it, while
// the other stream stays silent. Without a child it returns an untouched Ending.
Ending Child::finish(int timeoutMs) {
  Ending ending;
  if (pid_ <= 0) return ending;
  const int64_t deadline = nowMs() + timeoutMs;
  struct Stream {
    int* fd;
    std::string* text;
  };
  std::vector<Stream> open = {{&out_, &ending.out}, {&err_, &ending.err}};
  while (!open.empty()) {
    const int64_t left = deadline - nowMs();
    if (left <= 0) break;
    std::vector<pollfd> waiting;
    for (const Stream& stream : open) waiting.push_back({*stream.fd, POLLIN, 0});
    const int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Backwards, so that erasing entry i does not shift the entries still to be visited: `waiting`
    // and `open` have to match index by index.
    for (size_t i = waiting.size(); i-- > 0;) {
      if (waiting[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(waiting[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        open[i].text->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // The descriptor is also set to -1, so the closing loop at the end does not close the same
        // number again.
        close(*open[i].fd);
        *open[i].fd = -1;
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int status = 0;
  // The time left can be negative by now; raised to 0 it still gives one look, so a child that has
  // already ended is reported by its own status and not as hung.
  if (!reapWithin(pid_, static_cast<int>(std::max<int64_t>(0, deadline - nowMs())), &status)) {
    ::kill(pid_, SIGKILL);
    // Can wait without a limit, since SIGKILL cannot be ignored.
    waitpid(pid_, &status, 0);
    ending.hung = true;
  } else if (WIFEXITED(status)) {
    ending.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ending.signal = WTERMSIG(status);
  }
  // A stream is still open here when the deadline cut the reading short, for example because a
  // grandchild holds its write end.
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  pid_ = -1;
  return ending;
}

}  // namespace x11_test
