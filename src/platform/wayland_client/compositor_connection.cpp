/*
 * Turns a connected socket into a libwayland display and fills a table with the globals the
 * compositor announces. connectToCompositor loads the library, allocates the connection, attaches
 * the listener and makes one round trip, during which noteGlobal writes into the connection's own
 * globals. Each failure sets the refusal line, releases what was made so far and returns null.
 */
#include "platform/wayland_client/compositor_connection.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/linux/resource_shortage.h"
#include "platform/wayland_client/compositor_socket.h"
#include "platform/wayland_client/wayland_library.h"
#include "platform/wayland_client/wayland_waits.h"

namespace keypress {
namespace {

constexpr char kNoLibrary[] =
    "cannot post events: the Wayland client library (libwayland-client.so.0) "
    "cannot be loaded";
constexpr char kUnreachable[] =
    "cannot post events: the Wayland display named by WAYLAND_DISPLAY cannot "
    "be reached";

void noteGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                uint32_t version) {
  auto* globals = static_cast<CompositorGlobals*>(data);
  if (strcmp(interface, "wl_seat") == 0) {
    // The first seat wins: if names 5 and 9 are both seats, 5 stays with its own version. For the
    // other interfaces a later announcement overwrites an earlier one.
    if (globals->seat == 0) {
      globals->seat = name;
      globals->seatVersion = version;
    }
  } else if (strcmp(interface, "zwp_virtual_keyboard_manager_v1") == 0) {
    globals->keyboardManager = name;
  } else if (strcmp(interface, "zwlr_virtual_pointer_manager_v1") == 0) {
    globals->pointerManager = name;
  } else if (strcmp(interface, "org_kde_kwin_fake_input") == 0) {
    globals->fakeInput = name;
    globals->fakeInputVersion = version;
  } else if (strcmp(interface, "org_kde_kwin_keystate") == 0) {
    globals->keyState = name;
    globals->keyStateVersion = version;
  } else if (strcmp(interface, "org_kde_plasma_shell") == 0) {
    globals->plasmaShell = true;
  }
}
// libwayland aborts on an event whose handler is null, so even an ignored event needs a function.
void ignoreGlobalRemove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {noteGlobal,
                                                    ignoreGlobalRemove};

}  // namespace

CompositorConnection* connectToCompositor(CompositorConnection* passedOn,
                                          const char* refusedLine, const char** refusal) {
  // Its globals are already filled in, so nothing is scanned again and `*refusal` is left
  // untouched.
  if (passedOn != nullptr) return passedOn;
  if (!loadWaylandLibrary()) {
    *refusal = kNoLibrary;
    return nullptr;
  }
  // Zeroed memory matters: a global that is never announced keeps the name 0, which means not
  // offered.
  auto* connection =
      static_cast<CompositorConnection*>(calloc(1, sizeof(CompositorConnection)));
  if (connection == nullptr) {
    *refusal = kWaylandConnectionLost;
    return nullptr;
  }
  SocketConnect outcome = SocketConnect::kUnreachable;
  const int socket = connectCompositorSocket(&outcome);
  // The library takes the descriptor, and closes it when it fails.
  connection->display = socket >= 0 ? wl_display_connect_to_fd(socket) : nullptr;
  if (connection->display == nullptr) {
    // A socket, or the library's own descriptors, that could not be had
    // say so; errno is still the failed call's.
    const int error = errno;
    *refusal = outcome == SocketConnect::kSilent ? kWaylandSilent
               : outcome == SocketConnect::kConnected
                   ? lineForFailedOpen(error, kWaylandConnectionLost)
                   : lineForFailedOpen(error, kUnreachable);
    // There is no display to disconnect yet, so closeCompositor does not fit here.
    free(connection);
    return nullptr;
  }
  connection->registry = wl_display_get_registry(connection->display);
  // Attached before any event is dispatched, or the announcements would be lost. The registry
  // keeps this pointer into the heap block, so the block must outlive it.
  wl_registry_add_listener(connection->registry, &kRegistryListener,
                           &connection->globals);
  // The compositor handles requests in order, so its answer to the sync follows the announcements
  // of the globals.
  const Answer answer = roundTrip(connection->display);
  if (answer != Answer::kAnswered) {
    *refusal = waylandFailureLine(connection->display, answer, refusedLine);
    // Only after the line is chosen, since that choice reads the display.
    closeCompositor(connection);
    return nullptr;
  }
  return connection;
}

void closeCompositor(CompositorConnection* connection) {
  // The registry is a proxy that uses its display when destroyed, so it goes before the
  // disconnect.
  if (connection->registry != nullptr) wl_registry_destroy(connection->registry);
  wl_display_disconnect(connection->display);
  free(connection);
}

}  // namespace keypress
