#include "platform/kde/wayland_request_text.h"

namespace keypress {
namespace {

// What every request's `types` points at: no argument names an interface.
// Zeroes, so it costs no relocation.
const wl_interface* gNoTypes[16];

}  // namespace

void fillInterface(wl_interface* interface, wl_message* messages,
                   const WaylandRequestText* requests, size_t count,
                   const char* name, int version) {
  for (size_t i = 0; i < count; ++i) {
    messages[i].name = requests[i].name;
    messages[i].signature = requests[i].signature;
    messages[i].types = gNoTypes;
  }
  interface->name = name;
  interface->version = version;
  interface->method_count = static_cast<int>(count);
  interface->methods = messages;
  interface->event_count = 0;
  interface->events = nullptr;
}

}  // namespace keypress
