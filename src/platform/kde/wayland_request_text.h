// An interface's requests as text (request_table.cmake writes them from a
// protocol definition), and the library's interface table filled from it at
// run time: a table of pointers written at build time is relocated by the
// dynamic loader at every start of the tool, whichever backend the run
// uses; filled by code, it costs only the runs that need it.
#pragma once

#include <stddef.h>

#include "platform/wayland_client/wayland_client.h"

namespace keypress {

struct WaylandRequestText {
  char name[32];
  char signature[16];
};

// Fills `interface` (named `name`, at `version`) and `messages` (room for
// `count`) from `requests`: the requests' arguments name no interface, and
// the interface has no events.
void fillInterface(wl_interface* interface, wl_message* messages,
                   const WaylandRequestText* requests, size_t count,
                   const char* name, int version);

}  // namespace keypress
