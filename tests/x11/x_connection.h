// What every X client of the tests does alike: connect, find the root
// window, and wait for a reply no longer than a server may take.
#pragma once

#include <string>

#include <xcb/xcb.h>

namespace x11_test {

// How long a question to the server may take before the server is taken
// for hung.
constexpr int kAnswerMs = 10000;

// A connection to `display`, or null with the reason in `why`.
xcb_connection_t* connectTo(const std::string& display, std::string* why);

// A connection to `display` whose server has the extension `extension`
// (named `name` in the reason), or null with the reason in `why`.
xcb_connection_t* connectWith(const std::string& display, xcb_extension_t* extension,
                              const char* name, std::string* why);

xcb_window_t firstRoot(xcb_connection_t* connection);

// The reply to request `sequence` (to be freed), or null when there is none
// within `timeoutMs`: a hung server fails the test instead of stalling it.
void* replyWithin(xcb_connection_t* connection, unsigned int sequence, int timeoutMs);

// Whether the server answered a round trip within `timeoutMs`.
bool roundTripWithin(xcb_connection_t* connection, int timeoutMs);

}  // namespace x11_test
