/*
 * Opens xcb connections for the tests and limits how long they wait for an answer. Connecting
 * gives either a usable connection or null with xcb's error code put into words. Replies are
 * polled for against a deadline, and the round trip is that same wait applied to a request with no
 * side effects.
 */
#include "x_connection.h"

#include <poll.h>
#include <stdlib.h>

#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include "child_process.h"

namespace x11_test {
namespace {

std::string connectionError(xcb_connection_t* connection) {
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

}  // namespace

xcb_connection_t* connectTo(const std::string& display, std::string* why) {
  // xcb_connect does not return null on failure: it returns an object that carries the error and
  // still has to be disconnected to be freed.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const std::string error = connectionError(connection);
  if (!error.empty()) {
    *why = "cannot connect to " + display + ": " + error;
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

xcb_connection_t* connectWith(const std::string& display, xcb_extension_t* extension,
                              const char* name, std::string* why) {
  xcb_connection_t* connection = connectTo(display, why);
  if (connection == nullptr) return nullptr;
  // This data belongs to xcb and goes with the connection, so it is not freed here.
  const xcb_query_extension_reply_t* present = xcb_get_extension_data(connection, extension);
  if (present == nullptr || !present->present) {
    *why = display + " has no " + name + " extension";
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

xcb_window_t firstRoot(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

void* replyWithin(xcb_connection_t* connection, unsigned int sequence, int timeoutMs) {
  // Requests are buffered; unflushed, the awaited one might not have left yet.
  xcb_flush(connection);
  const int64_t deadline = keypress_test::monotonicMs() + timeoutMs;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Nonzero means the matter is settled, also by an X error or a broken connection; the reply is
    // then null, just as after a timeout.
    if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
      free(error);
      return reply;
    }
    // poll also wakes for unrelated data, so the time left is worked out anew.
    const int64_t left = deadline - keypress_test::monotonicMs();
    if (left <= 0) return nullptr;
    pollfd waiting = {xcb_get_file_descriptor(connection), POLLIN, 0};
    poll(&waiting, 1, static_cast<int>(left));
  }
}

bool roundTripWithin(xcb_connection_t* connection, int timeoutMs) {
  void* reply = replyWithin(connection, xcb_get_input_focus(connection).sequence, timeoutMs);
  free(reply);
  return reply != nullptr;
}

}  // namespace x11_test
