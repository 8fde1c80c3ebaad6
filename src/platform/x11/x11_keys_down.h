// The keys down at the server as a run goes, the user's own included: what
// each key event is planned from (x11_modifier_plan.h).
//
// They are asked once, with the look that takes the run's turn. After that a
// server with XInput 2.1 keeps them current itself: the run selects its raw
// key events, which the server sends for every key that goes down or up on
// any keyboard (whoever has grabbed it), so a later key event is planned
// from what has arrived, with no round trip to ask. Events and replies come
// in the order the server made them, so nothing is missed between the
// answer and the first event after it. A server without XInput 2.1 is asked
// again before each key event.
#pragma once

#include <stdint.h>
#include <xcb/xcb.h>

#include "platform/x11/x11_connection.h"

namespace keypress {

struct X11KeysDown {
  uint8_t keys[32];  // bit k%8 of byte k/8 for key code k
  // The server keeps `keys` current through raw key events.
  bool tracked;
  // The first key event may use `keys` as asked, untracked or not.
  bool fresh;
  uint8_t inputOpcode;
  // The sequence of the request whose answer `keys` is: events the server
  // made before it are in the answer already.
  uint32_t answeredAt;
  // The version request, answered before the keys are.
  unsigned int versionRequest;
};

// Asks whether the server has XInput, with the run's first requests, so that
// the answer shares their round trip.
void prefetchKeyEvents(xcb_connection_t* connection);

// Before the keys are first asked: selects the raw key events on a server
// with XInput (the answer to prefetchKeyEvents is in by now) and asks for
// its version.
void selectKeyEvents(XConnection* connection, X11KeysDown* keysDown);

// Keeps the server's answer to which keys are down (QueryKeymap, request
// `sequence`): the keys as the run's turn is taken.
void noteKeysDownAnswer(X11KeysDown* keysDown, const uint8_t (&keys)[32],
                        unsigned int sequence);

// Once the turn is taken: whether the events can be trusted (XInput 2.1 or
// later answered, and the selection was not refused).
void confirmKeyEvents(XConnection* connection, X11KeysDown* keysDown);

// The keys down now, for the next key event: from the events that have
// arrived, or asked afresh. All up when the server cannot answer, or when
// it has not answered within `boundMs` (0: the run's whole bound), which
// a key-up gives so that a slow answer cannot keep the key down.
void currentKeysDown(XConnection* connection, X11KeysDown* keysDown, int boundMs,
                     uint8_t (&keys)[32]);

}  // namespace keypress
