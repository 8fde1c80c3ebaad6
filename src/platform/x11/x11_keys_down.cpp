#include "platform/x11/x11_keys_down.h"

#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>

namespace keypress {
namespace {

// The two XInput 2 requests and the events the run uses, written out here:
// XCB's XInput library is large, and loading it (its relocations) would
// cost every run of the tool, usage errors included, for two requests.
xcb_extension_t gXInput = {"XInputExtension", 0};
constexpr uint8_t kXIQueryVersion = 47;
constexpr uint8_t kXISelectEvents = 46;
constexpr uint16_t kXIAllMasterDevices = 1;
constexpr uint16_t kXIRawKeyPress = 13;
constexpr uint16_t kXIRawKeyRelease = 14;

// Raw events reach a client while another has grabbed the keyboard only
// from XInput 2.1 on; with less, a key the user presses during a
// toolkit's grab would go unseen.
constexpr uint16_t kMajorVersion = 2;
constexpr uint16_t kMinorVersion = 1;

struct QueryVersionRequest {
  uint8_t majorOpcode, minorOpcode;  // filled in by XCB
  uint16_t length;                   // filled in by XCB
  uint16_t majorVersion, minorVersion;
};

struct QueryVersionReply {
  uint8_t responseType, pad0;
  uint16_t sequence;
  uint32_t length;
  uint16_t majorVersion, minorVersion;
  uint8_t pad1[20];
};

// One window, one device's mask of one word.
struct SelectEventsRequest {
  uint8_t majorOpcode, minorOpcode;  // filled in by XCB
  uint16_t length;                   // filled in by XCB
  uint32_t window;
  uint16_t maskCount, pad0;
  uint16_t deviceId, maskWords;
  uint32_t mask;
};

// A raw key event as XCB hands it over: a generic event, with XCB's full
// sequence number after the 32 bytes the server sent.
struct RawKeyEvent {
  uint8_t responseType, extension;
  uint16_t sequence;
  uint32_t length;
  uint16_t eventType, deviceId;
  uint32_t time;
  uint32_t detail;  // the key code
  uint16_t sourceId, valuatorsLength;
  uint32_t flags;
  uint8_t pad0[4];
  uint32_t fullSequence;
};

static_assert(sizeof(QueryVersionRequest) == 8 && sizeof(QueryVersionReply) == 32 &&
                  sizeof(SelectEventsRequest) == 20 && sizeof(RawKeyEvent) == 36,
              "the protocol's sizes");

// Sends one XInput request whose bytes are `request`; its sequence.
unsigned int sendXInput(xcb_connection_t* connection, uint8_t minorOpcode, void* request,
                        size_t size, bool hasReply) {
  iovec parts[3];  // XCB uses the two before the request's own
  parts[2].iov_base = request;
  parts[2].iov_len = size;
  xcb_protocol_request_t protocol = {1, &gXInput, minorOpcode, !hasReply};
  return xcb_send_request(connection, 0, &parts[2], &protocol);
}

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
      const auto* raw = reinterpret_cast<const RawKeyEvent*>(event);
      const bool press = raw->eventType == kXIRawKeyPress;
      const bool release = raw->eventType == kXIRawKeyRelease;
      if (raw->extension == keysDown->inputOpcode && (press || release) &&
          madeAfterTheAnswer(raw->fullSequence, keysDown->answeredAt)) {
        setKey(keysDown->keys, raw->detail, press);
      }
    }
    free(event);
  }
}

}  // namespace

void prefetchKeyEvents(xcb_connection_t* connection) {
  xcb_prefetch_extension_data(connection, &gXInput);
}

void selectKeyEvents(XConnection* connection, X11KeysDown* keysDown) {
  xcb_connection_t* xcb = connection->xcb;
  const xcb_query_extension_reply_t* input = xcb_get_extension_data(xcb, &gXInput);
  if (input == nullptr || input->present == 0) return;
  keysDown->inputOpcode = input->major_opcode;
  QueryVersionRequest version = {0, 0, 0, kMajorVersion, kMinorVersion};
  keysDown->versionRequest =
      sendXInput(xcb, kXIQueryVersion, &version, sizeof version, true);
  SelectEventsRequest select = {};
  select.window = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
  select.maskCount = 1;
  select.deviceId = kXIAllMasterDevices;
  select.maskWords = 1;
  select.mask = 1u << kXIRawKeyPress | 1u << kXIRawKeyRelease;
  sendXInput(xcb, kXISelectEvents, &select, sizeof select, false);
}

void noteKeysDownAnswer(X11KeysDown* keysDown, const uint8_t (&keys)[32],
                        unsigned int sequence) {
  memcpy(keysDown->keys, keys, sizeof keysDown->keys);
  keysDown->answeredAt = sequence;
  keysDown->fresh = true;
}

void confirmKeyEvents(XConnection* connection, X11KeysDown* keysDown) {
  if (keysDown->inputOpcode == 0) return;
  auto* version = static_cast<QueryVersionReply*>(
      awaitReply(connection, keysDown->versionRequest));
  keysDown->tracked = version != nullptr &&
                      (version->majorVersion > kMajorVersion ||
                       (version->majorVersion == kMajorVersion &&
                        version->minorVersion >= kMinorVersion));
  free(version);
  // A refused selection's error came before the keys' answer.
  if (keysDown->tracked) applyArrivedEvents(connection, keysDown);
}

void currentKeysDown(XConnection* connection, X11KeysDown* keysDown,
                     uint8_t (&keys)[32]) {
  if (keysDown->tracked) applyArrivedEvents(connection, keysDown);
  if (keysDown->tracked || keysDown->fresh) {
    keysDown->fresh = false;
    memcpy(keys, keysDown->keys, sizeof keys);
    return;
  }
  auto* answer = static_cast<xcb_query_keymap_reply_t*>(
      awaitReply(connection, xcb_query_keymap(connection->xcb).sequence));
  for (size_t i = 0; i < 32; ++i) keys[i] = answer != nullptr ? answer->keys[i] : 0;
  free(answer);
}

}  // namespace keypress
