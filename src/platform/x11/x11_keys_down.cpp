#include "platform/x11/x11_keys_down.h"

#include <stdlib.h>
#include <string.h>

#include "platform/x11/xcb_library.h"

namespace keypress {
namespace {

// Raw events reach a client while another has grabbed the keyboard only
// from XInput 2.1 on; with less, a key the user presses during a
// toolkit's grab would go unseen.
constexpr uint16_t kMajorVersion = 2;
constexpr uint16_t kMinorVersion = 1;

// The raw key events of every master keyboard, one mask word.
struct RawKeyEventMask {
  xcb_input_event_mask_t head;
  uint32_t mask;
};

void setKey(uint8_t (&keys)[32], uint32_t keycode, bool down) {
  if (keycode > 255) return;
  const auto bit = static_cast<uint8_t>(1u << (keycode % 8));
  if (down) {
    keys[keycode / 8] |= bit;
  } else {
    keys[keycode / 8] &= static_cast<uint8_t>(~bit);
  }
}

// Whether the server made the event once it had answered: its sequence is
// that of the last request the server had processed.
bool madeAfterTheAnswer(uint32_t eventSequence, uint32_t answeredAt) {
  return static_cast<int32_t>(eventSequence - answeredAt) >= 0;
}

// Applies the key events that have arrived since the last look (reading
// what the connection holds, without waiting). An error about our
// selection ends the trust in them.
void applyArrivedEvents(XConnection* connection, X11KeysDown* keysDown) {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection->xcb)) {
    if (event->response_type == 0) {
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
      if (error->major_code == keysDown->inputOpcode) keysDown->tracked = false;
    } else if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
      const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
      const bool press = raw->event_type == XCB_INPUT_RAW_KEY_PRESS;
      const bool release = raw->event_type == XCB_INPUT_RAW_KEY_RELEASE;
      if (raw->extension == keysDown->inputOpcode && (press || release) &&
          madeAfterTheAnswer(raw->full_sequence, keysDown->answeredAt)) {
        setKey(keysDown->keys, raw->detail, press);
      }
    }
    free(event);
  }
}

}  // namespace

void prefetchKeyEvents(xcb_connection_t* connection) {
  xcb_prefetch_extension_data(connection, &xcb_input_id);
}

void selectKeyEvents(XConnection* connection, X11KeysDown* keysDown) {
  xcb_connection_t* xcb = connection->xcb;
  const xcb_query_extension_reply_t* input = xcb_get_extension_data(xcb, &xcb_input_id);
  if (input == nullptr || input->present == 0) return;
  keysDown->inputOpcode = input->major_opcode;
  keysDown->versionRequest =
      xcb_input_xi_query_version(xcb, kMajorVersion, kMinorVersion).sequence;
  RawKeyEventMask rawKeys = {};
  rawKeys.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
  rawKeys.head.mask_len = 1;
  rawKeys.mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  xcb_input_xi_select_events(xcb, xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root, 1,
                             &rawKeys.head);
}

void noteKeysDownAnswer(X11KeysDown* keysDown, const uint8_t (&keys)[32],
                        unsigned int sequence) {
  memcpy(keysDown->keys, keys, sizeof keysDown->keys);
  keysDown->answeredAt = sequence;
  keysDown->fresh = true;
}

void confirmKeyEvents(XConnection* connection, X11KeysDown* keysDown) {
  if (keysDown->inputOpcode == 0) return;
  auto* version = static_cast<xcb_input_xi_query_version_reply_t*>(
      awaitReply(connection, keysDown->versionRequest));
  keysDown->tracked = version != nullptr &&
                      (version->major_version > kMajorVersion ||
                       (version->major_version == kMajorVersion &&
                        version->minor_version >= kMinorVersion));
  free(version);
  // A refused selection's error came before the keys' answer.
  if (keysDown->tracked) applyArrivedEvents(connection, keysDown);
}

void currentKeysDown(XConnection* connection, X11KeysDown* keysDown, int boundMs,
                     uint8_t (&keys)[32]) {
  if (keysDown->tracked) applyArrivedEvents(connection, keysDown);
  if (keysDown->tracked || keysDown->fresh) {
    keysDown->fresh = false;
    memcpy(keys, keysDown->keys, sizeof keys);
    return;
  }
  const unsigned int request = xcb_query_keymap(connection->xcb).sequence;
  bool late = false;
  auto* answer = static_cast<xcb_query_keymap_reply_t*>(
      boundMs == 0 ? awaitReply(connection, request)
                   : awaitReplyWithin(connection, request, boundMs, &late));
  for (size_t i = 0; i < 32; ++i) keys[i] = answer != nullptr ? answer->keys[i] : 0;
  free(answer);
}

}  // namespace keypress
