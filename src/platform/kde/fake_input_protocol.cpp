/*
 * Builds the Wayland interface table for KWin's fake input from the request list in the included
 * header, in static storage, so the returned pointer stays valid for the whole run.
 */
#include "platform/kde/fake_input_protocol.h"

#include <iterator>

#include "kde-fake-input-requests.h"
#include "platform/kde/wayland_request_text.h"

namespace keypress {
namespace {

static_assert(kFakeInputInterfaceVersion >= kFakeInputVersion,
              "keyboard_key is version 4");

wl_interface gFakeInputInterface;
wl_message gFakeInputRequests[std::size(kFakeInputRequests)];

}  // namespace

const wl_interface* fakeInputInterface() {
  // Runs on every call, over the same tables.
  fillInterface(&gFakeInputInterface, gFakeInputRequests, kFakeInputRequests,
                std::size(kFakeInputRequests), kFakeInputInterfaceName,
                kFakeInputInterfaceVersion);
  return &gFakeInputInterface;
}

}  // namespace keypress
