// What the end-to-end tests stand on: a virtual X server of their own, an
// observer of every device event the server processes (whoever sent it),
// with the server's time and modifier state, a few questions put to the
// server about its keyboard and pointer, and a way to run a program
// against it.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace x11_test {

// ---------------------------------------------------------------------------
// A running Xvfb, on a display number it chose itself (-displayfd), so that
// any number of them can run side by side. The process is stopped by stop()
// or the destructor, and killed by the kernel if the test process dies first.
class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  ~VirtualDisplay();

  // Starts Xvfb with `extraArguments` after the usual ones and waits until
  // it accepts clients. On failure returns false with the reason in `why`.
  bool start(const std::vector<std::string>& extraArguments, std::string* why);
  bool start(std::string* why) { return start({}, why); }

  // Ends the server (SIGTERM, then SIGKILL if it lingers) and reaps it.
  void stop();

  // Sends `sig` to the server (SIGKILL after all if it lingers) and reaps
  // it: a server that dies under its clients.
  void kill(int sig);

  // Whether the process is still alive.
  bool running();

  const std::string& name() const { return name_; }  // ":N"
  pid_t pid() const { return pid_; }
  // What the server wrote to its standard error so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  int log_ = -1;  // an unlinked file that takes the server's standard error
};

// ---------------------------------------------------------------------------
// One device event as the server processed it.
struct DeviceEvent {
  uint8_t type;    // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE
  uint8_t detail;  // keycode or button
  uint32_t time;   // server time, ms
  uint16_t state;  // modifier and button mask in effect before the event
};

bool isKeyEvent(const DeviceEvent& event);
bool isPress(const DeviceEvent& event);

// The transition without time and state, e.g. "133v" (down) or "54^" (up),
// and a whole sequence of them joined by spaces, runs of one repeated pair
// folded as "(5v 5^)x10000".
std::string transition(const DeviceEvent& event);
std::string transitions(const std::vector<DeviceEvent>& events);
// Each event with its time relative to the first and its state.
std::string timeline(const std::vector<DeviceEvent>& events);

// Watches the device events (key and button presses and releases) that one
// display processes, from all of its clients. A capture runs from start() to
// stop(): the events processed in between, and only those, are what stop()
// returns.
//
// Two copies are taken. RECORD reports every device event the server
// processes, whoever it goes to. The same events also reach the observer the
// ordinary way, selected on the root window, where the pointer and the
// keyboard focus are on a display with no other windows; with no window and
// no grab in the way, the two copies must be the same. The delivered copy is
// the one returned, and RECORD's is checked against it: the server never
// drops events it delivers to a client, while its RECORD, under a heavy
// load, loses elements of a long stream and can even leave the server
// spinning in its output flush (seen with Xvfb 21.1 and thousands of wheel
// clicks in one burst). So a capture of a burst that long is taken with
// RECORD left off.
class EventObserver {
 public:
  enum class Copies { kRecordedAndDelivered, kDeliveredOnly };

  EventObserver() = default;
  EventObserver(const EventObserver&) = delete;
  EventObserver& operator=(const EventObserver&) = delete;
  ~EventObserver() { close(); }

  // Connects three times (to control and ask, to receive what RECORD
  // reports, to receive the delivered events), creates the recording
  // context and selects the device events on the root window. Only one
  // observer at a time can watch a display.
  bool open(const std::string& display, std::string* why);
  void close();

  // Begins a capture; returns once both copies are being taken.
  bool start(std::string* why, Copies copies = Copies::kRecordedAndDelivered);
  // Ends the capture and returns the events processed since start(), in
  // order (everything up to the end when the server died meanwhile).
  std::vector<DeviceEvent> stop();
  // Waits until the current capture holds at least `count` events or
  // `timeoutMs` has passed; returns how many it holds.
  size_t waitForCount(size_t count, int timeoutMs);
  // Whether the connection to the server broke during the capture.
  bool lost();
  // The captures so far whose two copies differed, each described.
  const std::vector<std::string>& disagreements() const { return disagreements_; }

  // Questions to the server. Each gives up (nothing, or 0) on a server
  // that does not answer in time.
  // The 256 key bits of the core keyboard: which keys are down now.
  std::optional<std::array<uint8_t, 32>> keysDown();
  // The pointer's button mask (Button1Mask .. Button5Mask) now.
  std::optional<uint16_t> buttonsDown();
  // The keysym of column 0 (group 1, level 1) of `keycode` in the server's
  // keyboard mapping; 0 when it has none.
  uint32_t keysymOf(uint8_t keycode);
  // The modifier bit (ShiftMask .. Mod5Mask) the server's modifier mapping
  // gives `keycode`; 0 for a key that is no modifier.
  uint16_t modifierMaskOf(uint8_t keycode);

 private:
  bool loadKeyboardMapping();
  void readRecorded(unsigned int sequence);
  void readDelivered();
  // Has the server send the delivered-events connection a marker, and
  // waits until that connection has read it.
  bool mark(uint32_t kind);
  std::vector<DeviceEvent> stopRecording();

  xcb_connection_t* control_ = nullptr;
  xcb_connection_t* recorded_ = nullptr;
  xcb_connection_t* delivered_ = nullptr;
  uint32_t context_ = 0;
  uint32_t markerWindow_ = 0;
  uint32_t markerAtom_ = 0;
  std::thread recordReader_;
  std::thread deliveredReader_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // What RECORD reported.
  std::vector<DeviceEvent> recordedEvents_;
  bool recordStarted_ = false;
  bool recordEnded_ = false;
  // What was delivered while a capture ran.
  std::vector<DeviceEvent> deliveredEvents_;
  bool capturing_ = false;
  uint32_t markersSeen_ = 0;
  bool deliveredEnded_ = false;
  uint32_t markersSent_ = 0;
  std::vector<std::string> disagreements_;

  uint8_t minKeycode_ = 0;
  uint8_t keysymsPerKeycode_ = 0;
  std::vector<uint32_t> keysyms_;
  std::map<uint8_t, uint16_t> modifierMasks_;
};

// A small X client of the tests' own that posts events through XTEST, to
// prove the observer sees what is posted. Each post is followed by a round
// trip, so it has been processed when the call returns.
class TestPoster {
 public:
  TestPoster() = default;
  TestPoster(const TestPoster&) = delete;
  TestPoster& operator=(const TestPoster&) = delete;
  ~TestPoster() { close(); }

  bool open(const std::string& display, std::string* why);
  void close();
  bool post(uint8_t type, uint8_t detail);

 private:
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
};

// ---------------------------------------------------------------------------
// A program run as a separate process with a chosen DISPLAY.

struct Ending {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  bool hung = false;  // outlived its time and was killed
  std::string out, err;
};

std::string describe(const Ending& ending);

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts `program` with `arguments` (after argument 0) in the test's
  // environment, DISPLAY replaced by `display` or removed when it is none.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const std::optional<std::string>& display, std::string* why);
  pid_t pid() const { return pid_; }
  // Reads both streams to their end and reaps the child; a child that has
  // not ended `timeoutMs` after this call is killed and marked hung.
  Ending finish(int timeoutMs);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// The monotonic clock, ms.
int64_t nowMs();
void sleepMs(int ms);

}  // namespace x11_test
