// The Wayland client API as the Wayland backends write it: the library's
// functions and the core protocol's requests by their own names
// (wl_registry_bind, wl_seat_get_keyboard, ...), all calling into the
// library that loadWaylandLibrary opened. A backend includes its own
// protocols' generated headers after this one, so that their requests go
// the same way.
//
// The protocol headers are generated at build time by wayland-scanner; their
// inline functions call the library's wl_proxy_* functions by name. Naming
// those functions here after the members of the loaded table, before the
// generated headers are read, makes every such call go through the table,
// so that nothing of the tool refers to a symbol of the library at link
// time. The interface tables the requests name come from the same
// definitions, compiled into the tool with hidden visibility.
#pragma once

#include <wayland-client-core.h>

#include "platform/wayland_client/wayland_library.h"

#define wl_display_connect_to_fd keypress::gWaylandLibrary.displayConnectToFd
#define wl_display_disconnect keypress::gWaylandLibrary.displayDisconnect
#define wl_display_get_fd keypress::gWaylandLibrary.displayGetFd
#define wl_display_get_error keypress::gWaylandLibrary.displayGetError
#define wl_display_flush keypress::gWaylandLibrary.displayFlush
#define wl_display_prepare_read keypress::gWaylandLibrary.displayPrepareRead
#define wl_display_cancel_read keypress::gWaylandLibrary.displayCancelRead
#define wl_display_read_events keypress::gWaylandLibrary.displayReadEvents
#define wl_display_dispatch_pending \
  keypress::gWaylandLibrary.displayDispatchPending
#define wl_proxy_marshal_flags keypress::gWaylandLibrary.proxyMarshalFlags
#define wl_proxy_add_listener keypress::gWaylandLibrary.proxyAddListener
#define wl_proxy_destroy keypress::gWaylandLibrary.proxyDestroy
#define wl_proxy_get_version keypress::gWaylandLibrary.proxyGetVersion
#define wl_proxy_set_user_data keypress::gWaylandLibrary.proxySetUserData
#define wl_proxy_get_user_data keypress::gWaylandLibrary.proxyGetUserData

#include "wayland-client-protocol.h"
