// The tests' eyes on an X display: every device event the server
// processes, whoever sent it, with the server's time and modifier state, and
// a few questions put to the server about its keyboard and pointer.
#pragma once

#include <stdint.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x_event_text.h"

struct xcb_connection_t;

namespace x11_test {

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
  // The events of the current capture from the `from`-th on, in order,
  // while it goes on: for an observer that writes them out as they come.
  std::vector<DeviceEvent> eventsFrom(size_t from);
  // Waits until every event the server processed before this call is in
  // the capture (a marker sent through the server after them has come
  // back), however busy the machine; false when the server does not answer.
  bool caughtUp();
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
  // The keysym of `column` (0: group 1, level 1; 1: group 1, level 2) of
  // `keycode` in the server's keyboard mapping; 0 when it has none.
  uint32_t keysymOf(uint8_t keycode, int column = 0);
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

}  // namespace x11_test
