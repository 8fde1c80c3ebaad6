/*
 * Captures key and button events from an X server over two paths and compares them. Opening a
 * display sets up a control connection, a RECORD connection and a root-window connection, then
 * starts a thread that reads the last for as long as it lives; a second thread reads RECORD during
 * a capture that asks for it. Both threads append to vectors guarded by one mutex and signal one
 * condition variable, on which the calling thread waits. Client messages sent through the server
 * open and close the delivered capture, so its bounds lie in the event stream itself and not in
 * the caller's timing.
 */
#include "x_observer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <xcb/record.h>
#include <xcb/xcb.h>

#include "x_connection.h"

namespace x11_test {

namespace {

// How long the server may take to confirm the start and the end of a capture.
constexpr int kCaptureHandshakeMs = 10000;

// The markers that open and close a capture of the delivered copy, and the
// one that only says every event before it has been read.
enum Marker : uint32_t { kBeginCapture = 1, kEndCapture = 2, kCaughtUp = 3 };

// The four-iterator form of std::equal also compares lengths, so a copy that merely lacks its last
// events counts as different.
bool sameEvents(const std::vector<DeviceEvent>& a, const std::vector<DeviceEvent>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const DeviceEvent& x, const DeviceEvent& y) {
                      return x.type == y.type && x.detail == y.detail && x.time == y.time &&
                             x.state == y.state;
                    });
}

}  // namespace

// Each failure after the first connection goes through close(), so a failed open leaves no
// connection behind. The reader thread starts last, once nothing else can fail.
bool EventObserver::open(const std::string& display, std::string* why) {
  close();
  control_ = connectWith(display, &xcb_record_id, "RECORD", why);
  if (control_ == nullptr) return false;
  free(replyWithin(control_,
                   xcb_record_query_version(control_, XCB_RECORD_MAJOR_VERSION,
                                            XCB_RECORD_MINOR_VERSION)
                       .sequence,
                   kAnswerMs));

  // Device events of every client, present and future: the key and button
  // transitions as the server processes them, each a 32-byte core event
  // with no header before it.
  context_ = xcb_generate_id(control_);
  // Zeroed fields select nothing, so the recorded range is just core types 2 (key press) to 5
  // (button release); pointer motion, type 6, stays out.
  xcb_record_range_t range = {};
  range.device_events.first = XCB_KEY_PRESS;
  range.device_events.last = XCB_BUTTON_RELEASE;
  const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
  xcb_generic_error_t* error = xcb_request_check(
      control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &everyone, &range));
  if (error != nullptr) {
    *why = "cannot create a recording context: X error " + std::to_string(error->error_code);
    // Zeroing context_ keeps close() from freeing a context the server never created.
    free(error);
    context_ = 0;
    close();
    return false;
  }
  if (!loadKeyboardMapping()) {
    *why = "cannot read the keyboard mapping of " + display;
    close();
    return false;
  }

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
  // 20 is the length of the name, which the request sends without a terminator. The 0 before it
  // has the server create the atom if it does not exist yet.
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
    // A reopened observer must not inherit the previous connection's state: a leftover
    // deliveredEnded_ would make mark() fail at once. The marker window and atom are also set
    // before the thread starts, since the reader uses them without their being written again under
    // the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    deliveredEnded_ = false;
    capturing_ = false;
    markersSeen_ = 0;
    markersSent_ = 0;
  }
  deliveredReader_ = std::thread(&EventObserver::readDelivered, this);
  return true;
}

// Takes a snapshot of the keysym table and the modifier table for keysymOf() and modifierMaskOf().
// It is read once per open(), so a keymap changed later is not seen until the observer is opened
// again.
bool EventObserver::loadKeyboardMapping() {
  const xcb_setup_t* setup = xcb_get_setup(control_);
  minKeycode_ = setup->min_keycode;
  // The range is inclusive, hence the + 1: key codes 8 to 255 make 248.
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto* mapping = static_cast<xcb_get_keyboard_mapping_reply_t*>(replyWithin(
      control_, xcb_get_keyboard_mapping(control_, minKeycode_, count).sequence, kAnswerMs));
  if (mapping == nullptr) return false;
  keysymsPerKeycode_ = mapping->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping));
  free(mapping);

  auto* modifiers = static_cast<xcb_get_modifier_mapping_reply_t*>(
      replyWithin(control_, xcb_get_modifier_mapping(control_).sequence, kAnswerMs));
  if (modifiers == nullptr) return false;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers);
  const int perModifier = modifiers->keycodes_per_modifier;
  modifierMasks_.clear();
  // The reply is eight rows, Shift to Mod5, of perModifier slots, where 0 marks an unused slot.
  // With 4 slots per row, slot 9 is in row 2, so its key gets 1 << 2, Control. The masks are ORed
  // because a key may appear in more than one row.
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
      if (keycode != 0) modifierMasks_[keycode] |= static_cast<uint16_t>(1u << modifier);
    }
  }
  free(modifiers);
  return true;
}

// Order matters: stop() still needs live connections to end a capture, and both reader threads
// must be joined before xcb_disconnect frees what they read from. It also copes with a partly
// opened observer, since null connections and an unstarted thread are skipped.
void EventObserver::close() {
  stop();
  if (deliveredReader_.joinable()) {
    // The reader waits for the next event: cutting the connection ends it.
    shutdown(xcb_get_file_descriptor(delivered_), SHUT_RDWR);
    deliveredReader_.join();
  }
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

// Body of the delivered reader thread. It blocks for an event without holding the mutex, then
// updates the shared state under it. A null event means the connection is finished; the events
// gathered so far stay for stop() to return.
void EventObserver::readDelivered() {
  for (;;) {
    xcb_generic_event_t* event = xcb_wait_for_event(delivered_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == nullptr) {
      deliveredEnded_ = true;
      capturing_ = false;
      changed_.notify_all();
      return;
    }
    // The top bit flags events made by a client's SendEvent, as the markers are: a client message,
    // 33, arrives as 161 and the mask restores 33.
    const uint8_t type = event->response_type & 0x7f;
    if (type >= XCB_KEY_PRESS && type <= XCB_BUTTON_RELEASE) {
      if (capturing_) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        deliveredEvents_.push_back({type, key->detail, key->time, key->state});
      }
    } else if (type == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (message->window == markerWindow_ && message->type == markerAtom_) {
        if (message->data.data32[0] == kBeginCapture) {
          deliveredEvents_.clear();
          capturing_ = true;
        } else if (message->data.data32[0] == kEndCapture) {
          capturing_ = false;
        }
        // Published after the capture state has changed and under the same lock, so a thread that
        // sees its serial here also sees the effect of its marker.
        markersSeen_ = message->data.data32[1];
      }
    }
    free(event);
    changed_.notify_all();
  }
}

// Serials tell markers apart: if marker 3 timed out and arrives late, a wait for marker 4 goes on,
// because 3 is below 4. The mutex is free while sending, and the wait releases it, so the reader
// can take the marker in.
bool EventObserver::mark(uint32_t kind) {
  uint32_t serial;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (deliveredEnded_) return false;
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
  // The wait also ends when the connection does, so the serial is tested once more to tell an
  // answer from a hang-up.
  return changed_.wait_for(lock, std::chrono::milliseconds(kCaptureHandshakeMs),
                           [&] { return markersSeen_ >= serial || deliveredEnded_; }) &&
         markersSeen_ >= serial;
}

// Any capture still running is ended first and its events dropped. The delivered copy opens before
// RECORD does, so input sent before this returns may be in one copy and not the other.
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
    recordedEvents_.clear();
    recordStarted_ = false;
    recordEnded_ = false;
  }
  // The request stays open on recorded_ for the whole recording, which is why the context is later
  // disabled through control_.
  const xcb_record_enable_context_cookie_t cookie =
      xcb_record_enable_context(recorded_, context_);
  xcb_flush(recorded_);
  recordReader_ = std::thread(&EventObserver::readRecorded, this, cookie.sequence);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(kCaptureHandshakeMs),
                    [this] { return recordStarted_ || recordEnded_; });
  if (!recordStarted_) {
    *why = "the server did not begin recording";
    // stop() locks the same non-recursive mutex, and the record reader needs it to finish, so
    // holding it here would deadlock.
    lock.unlock();
    stop();
    return false;
  }
  return true;
}

void EventObserver::readRecorded(unsigned int sequence) {
  const xcb_record_enable_context_cookie_t cookie = {sequence};
  for (;;) {
    // One request, many replies: each call takes the next one.
    xcb_generic_error_t* error = nullptr;
    xcb_record_enable_context_reply_t* reply =
        xcb_record_enable_context_reply(recorded_, cookie, &error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (reply == nullptr) {
      free(error);
      recordEnded_ = true;
      changed_.notify_all();
      return;
    }
    enum Category { kFromServer = 0, kStartOfData = 4, kEndOfData = 5 };
    // This reply is the server's confirmation that recording is on; start() waits for it.
    if (reply->category == kStartOfData) recordStarted_ = true;
    if (reply->category == kFromServer) {
      const uint8_t* bytes = xcb_record_enable_context_data(reply);
      const int length = xcb_record_enable_context_data_length(reply);
      // A reply can carry several events back to back: 96 bytes hold three, at 0, 32 and 64. A
      // tail shorter than 32 bytes is ignored.
      for (int at = 0; at + 32 <= length; at += 32) {
        xcb_key_press_event_t event;  // buttons share the layout
        memcpy(&event, bytes + at, sizeof event);
        recordedEvents_.push_back({static_cast<uint8_t>(event.response_type & 0x7f),
                                   event.detail, event.time, event.state});
      }
    }
    const bool end = reply->category == kEndOfData;
    if (end) recordEnded_ = true;
    free(reply);
    changed_.notify_all();
    if (end) return;
  }
}

// Requires a running record reader, because it joins that thread. The lock is released before the
// join, since the reader takes the mutex to report its end.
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
  recordReader_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(recordedEvents_, {});
}

// RECORD is stopped first, then the end marker closes the delivered copy. The two are compared
// only if both were taken and the marker came back; without it the delivered copy may be cut
// short, and a difference would prove nothing.
std::vector<DeviceEvent> EventObserver::stop() {
  bool capturing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capturing = capturing_;
  }
  const bool recording = recordReader_.joinable();
  if (!capturing && !recording) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(deliveredEvents_, {});  // what a dead server left
  }
  std::vector<DeviceEvent> recorded;
  if (recording) recorded = stopRecording();
  const bool whole = mark(kEndCapture);
  std::vector<DeviceEvent> delivered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Normally the end marker has done this already; after a timeout it has not, and later events
    // would go on piling up.
    capturing_ = false;
    delivered = std::exchange(deliveredEvents_, {});
  }
  if (recording && whole && !sameEvents(recorded, delivered)) {
    std::string text = "RECORD reported " + std::to_string(recorded.size()) + " events (" +
                       transitions(recorded) + ") where " + std::to_string(delivered.size()) +
                       " were delivered (" + transitions(delivered) + ")";
    if (text.size() > 600) text = text.substr(0, 600) + "...";
    fprintf(stderr, "note: %s; the delivered ones are taken\n", text.c_str());
    disagreements_.push_back(text);
  }
  return delivered;
}

// Returns early with fewer than `count` events if the connection ends, so the caller has to check
// the number it gets.
size_t EventObserver::waitForCount(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return deliveredEvents_.size() >= count || deliveredEnded_; });
  return deliveredEvents_.size();
}

// Returns a copy, so the reader can go on appending meanwhile. With 5 events held, 3 gives the
// last two and 5 gives none.
std::vector<DeviceEvent> EventObserver::eventsFrom(size_t from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (from >= deliveredEvents_.size()) return {};
  return std::vector<DeviceEvent>(deliveredEvents_.begin() + static_cast<long>(from),
                                  deliveredEvents_.end());
}

// For this kind the reader just advances markersSeen_, so a running capture carries on
// undisturbed.
bool EventObserver::caughtUp() { return mark(kCaughtUp); }

bool EventObserver::lost() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveredEnded_;
}

// Key code k is bit k % 8 of byte k / 8: key 38 is bit 6 of byte 4.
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
  // The reply's mask holds modifier bits too: buttons 1 and 3 with Shift read 0x501, and 0x500 is
  // returned.
  const uint16_t buttons = reply->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 |
                                          XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 |
                                          XCB_BUTTON_MASK_5);
  free(reply);
  return buttons;
}

uint32_t EventObserver::keysymOf(uint8_t keycode, int column) {
  if (keycode < minKeycode_ || column < 0 || column >= keysymsPerKeycode_) return 0;
  // The table is stored row by row, one row per key code: with a minimum of 8 and 7 keysyms per
  // key, key 38 at column 1 is entry 30 * 7 + 1 = 211.
  const size_t at = static_cast<size_t>(keycode - minKeycode_) * keysymsPerKeycode_ +
                    static_cast<size_t>(column);
  return at < keysyms_.size() ? keysyms_[at] : 0;
}

uint16_t EventObserver::modifierMaskOf(uint8_t keycode) {
  const auto found = modifierMasks_.find(keycode);
  return found == modifierMasks_.end() ? 0 : found->second;
}

}  // namespace x11_test
