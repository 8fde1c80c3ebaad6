/*
 * Tells libwayland how to encode the requests the backend sends and decode the events it receives.
 * Each interface at the end joins a name and version to its request and event tables; a message
 * there is a name, a signature with a letter per argument, and an array with an interface pointer
 * per argument. Requests are sent by their position in a table and events reach the listener
 * member at the same position, so reordering rows breaks the header's opcodes and listener
 * structs.
 */
#include "platform/wayland/wayland_protocol.h"

namespace keypress {
namespace {

// Argument types for messages whose arguments name no interface.
const wl_interface* const kNoTypes[] = {nullptr, nullptr, nullptr, nullptr,
                                        nullptr};

// The new object's interface is not fixed by the protocol, so its name and version travel too:
// "usun" is the global's number, interface name, version and new id.
const wl_message kRegistryRequests[] = {
    {"bind", "usun", const_cast<const wl_interface**>(kNoTypes)},
};
// RegistryListener's members follow this order: event 0 calls global, event 1 globalRemove.
const wl_message kRegistryEvents[] = {
    {"global", "usu", const_cast<const wl_interface**>(kNoTypes)},
    {"global_remove", "u", const_cast<const wl_interface**>(kNoTypes)},
};

const wl_message kCallbackEvents[] = {
    {"done", "u", const_cast<const wl_interface**>(kNoTypes)},
};

// wl_seat version 1: the three requests are never sent, so the interfaces
// they would create are left unnamed.
const wl_message kSeatRequests[] = {
    {"get_pointer", "n", const_cast<const wl_interface**>(kNoTypes)},
    {"get_keyboard", "n", const_cast<const wl_interface**>(kNoTypes)},
    {"get_touch", "n", const_cast<const wl_interface**>(kNoTypes)},
};
const wl_message kSeatEvents[] = {
    {"capabilities", "u", const_cast<const wl_interface**>(kNoTypes)},
};

// One entry per argument of "on": the existing seat, then the keyboard being created.
const wl_interface* kCreateKeyboardTypes[] = {&kSeatInterface,
                                              &kVirtualKeyboardInterface};
const wl_message kVirtualKeyboardManagerRequests[] = {
    {"create_virtual_keyboard", "on", kCreateKeyboardTypes},
};

// The "h" in the keymap request is a file descriptor, passed beside the message bytes; the last
// "u" is the size of the text behind it.
const wl_message kVirtualKeyboardRequests[] = {
    {"keymap", "uhu", const_cast<const wl_interface**>(kNoTypes)},
    {"key", "uuu", const_cast<const wl_interface**>(kNoTypes)},
    {"modifiers", "uuuu", const_cast<const wl_interface**>(kNoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};

const wl_interface* kCreatePointerTypes[] = {&kSeatInterface,
                                             &kVirtualPointerInterface};
// The "?" lets the seat be null. It marks the argument after it and is not one itself, so the
// types array still has two entries.
const wl_message kVirtualPointerManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreatePointerTypes},
};

// motion_absolute takes five arguments, exactly the nulls kNoTypes holds; a longer message would
// need a longer array. Messages the backend does not send still hold their places: without
// axis_stop at 6, axis_discrete would no longer be 7.
const wl_message kVirtualPointerRequests[] = {
    {"motion", "uff", const_cast<const wl_interface**>(kNoTypes)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface**>(kNoTypes)},
    {"button", "uuu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis", "uuf", const_cast<const wl_interface**>(kNoTypes)},
    {"frame", "", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_source", "u", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_stop", "uu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_discrete", "uufi", const_cast<const wl_interface**>(kNoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};

// Takes the length from the array's type, so a pointer does not compile. Returns int, the type of
// wl_interface's counts.
template <typename T, size_t N>
constexpr int count(const T (&)[N]) {
  return static_cast<int>(N);
}

}  // namespace

const wl_interface kRegistryInterface = {
    "wl_registry", 1, count(kRegistryRequests), kRegistryRequests,
    count(kRegistryEvents), kRegistryEvents};
const wl_interface kCallbackInterface = {"wl_callback", 1, 0, nullptr,
                                         count(kCallbackEvents),
                                         kCallbackEvents};
// Version 1 has only the capabilities event. Binding a later version would need its added messages
// in these tables first.
const wl_interface kSeatInterface = {"wl_seat", 1, count(kSeatRequests),
                                     kSeatRequests, count(kSeatEvents),
                                     kSeatEvents};
const wl_interface kVirtualKeyboardManagerInterface = {
    "zwp_virtual_keyboard_manager_v1", 1,
    count(kVirtualKeyboardManagerRequests), kVirtualKeyboardManagerRequests,
    0, nullptr};
const wl_interface kVirtualKeyboardInterface = {
    "zwp_virtual_keyboard_v1", 1, count(kVirtualKeyboardRequests),
    kVirtualKeyboardRequests, 0, nullptr};
const wl_interface kVirtualPointerManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1,
    count(kVirtualPointerManagerRequests), kVirtualPointerManagerRequests, 0,
    nullptr};
const wl_interface kVirtualPointerInterface = {
    "zwlr_virtual_pointer_v1", 1, count(kVirtualPointerRequests),
    kVirtualPointerRequests, 0, nullptr};

}  // namespace keypress
