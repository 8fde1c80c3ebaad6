// The interfaces the Wayland backend speaks, written out from their protocol
// definitions (the core protocol's wl_display, wl_registry, wl_callback and
// wl_seat; virtual-keyboard-unstable-v1 and wlr-virtual-pointer-unstable-v1,
// kept in protocols/). Our own tables rather than the client library's or
// scanner output: the library is loaded at run time, so nothing of the tool
// may refer to its symbols at link time.
//
// Only what the backend sends or receives is named here; each table still
// lists every message of the version bound, in protocol order, because a
// message's opcode is its place in the table.
#pragma once

#include <stdint.h>
#include <wayland-client-core.h>

namespace keypress {

extern const wl_interface kRegistryInterface;
extern const wl_interface kCallbackInterface;
extern const wl_interface kSeatInterface;
extern const wl_interface kVirtualKeyboardManagerInterface;
extern const wl_interface kVirtualKeyboardInterface;
extern const wl_interface kVirtualPointerManagerInterface;
extern const wl_interface kVirtualPointerInterface;

// Request opcodes.
enum : uint32_t {
  kDisplaySync = 0,
  kDisplayGetRegistry = 1,
  kRegistryBind = 0,
  kVirtualKeyboardManagerCreate = 0,
  kVirtualKeyboardKeymap = 0,
  kVirtualKeyboardKey = 1,
  kVirtualKeyboardModifiers = 2,
  kVirtualKeyboardDestroy = 3,
  kVirtualPointerManagerCreate = 0,
  kVirtualPointerFrame = 4,
  kVirtualPointerAxisSource = 5,
  kVirtualPointerAxisDiscrete = 7,
  kVirtualPointerDestroy = 8,
};

// Event handlers, in the order of each interface's events.
struct RegistryListener {
  void (*global)(void* data, wl_proxy* registry, uint32_t name,
                 const char* interface, uint32_t version);
  void (*globalRemove)(void* data, wl_proxy* registry, uint32_t name);
};
struct CallbackListener {
  void (*done)(void* data, wl_proxy* callback, uint32_t callbackData);
};
struct SeatListener {
  void (*capabilities)(void* data, wl_proxy* seat, uint32_t capabilities);
};

}  // namespace keypress
