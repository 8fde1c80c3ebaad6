/*
 * Fetches the server's keyboard and modifier mappings and answers lookups in them. Both requests
 * go out before either reply is awaited; the replies then become one keymap, which the two lookups
 * scan from the lowest key code up. The keymap owns the keyboard reply its keysyms point into, so
 * lookups belong between a successful receive and the release. Key code 0 means no match.
 */
#include "platform/x11/x11_keyboard_mapping.h"

#include <stdlib.h>
#include <string.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_library.h"

namespace keypress {

X11KeyboardMappingRequest requestKeyboardMapping(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // X key codes lie in 8..255, so the count is at most 248 and fits the byte.
  const uint8_t count =
      static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  return {xcb_get_keyboard_mapping(connection, setup->min_keycode, count),
          xcb_get_modifier_mapping(connection)};
}

bool receiveKeymap(XConnection* connection, X11KeyboardMappingRequest request,
                   X11KeyboardMapping* keymap) {
  // Both within the deadline; the second is asked for even when the first
  // failed, so that XCB holds no reply nobody collects.
  auto* keyboard = static_cast<xcb_get_keyboard_mapping_reply_t*>(
      awaitReply(connection, request.keyboard.sequence));
  auto* modifiers = static_cast<xcb_get_modifier_mapping_reply_t*>(
      awaitReply(connection, request.modifiers.sequence));
  if (keyboard == nullptr || modifiers == nullptr) {
    free(keyboard);
    free(modifiers);
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection->xcb);
  keymap->minKeycode = setup->min_keycode;
  keymap->maxKeycode = setup->max_keycode;
  // Ownership passes to the keymap here, so only the modifier reply is freed below.
  keymap->keyboard = keyboard;
  keymap->keysyms = xcb_get_keyboard_mapping_keysyms(keyboard);
  // A reply shorter than the range asked for leaves the rest unmapped.
  const int listed = xcb_get_keyboard_mapping_keysyms_length(keyboard);
  const int perKeycode = keyboard->keysyms_per_keycode;
  const int keys = setup->max_keycode - setup->min_keycode + 1;
  // With key codes 8..255 and 7 keysyms each, 1736 must be listed; with fewer, the 0 makes both
  // lookups find nothing instead of reading past the reply.
  keymap->keysymsPerKeycode =
      perKeycode > 0 && listed >= perKeycode * keys ? keyboard->keysyms_per_keycode
                                                    : 0;

  memset(keymap->modifiersOf, 0, sizeof keymap->modifiersOf);
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers);
  const int perModifier = modifiers->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      // With 4 places per modifier, index 9 is in row 2 and sets bit 4 (Control); OR keeps the
      // bits of a key listed in several rows.
      keymap->modifiersOf[keycodes[modifier * perModifier + i]] |=
          static_cast<uint8_t>(1u << modifier);
    }
  }
  keymap->modifiersOf[0] = 0;  // an empty place in the map
  free(modifiers);
  return true;
}

void releaseKeyboardMapping(X11KeyboardMapping* keymap) {
  free(keymap->keyboard);
  keymap->keyboard = nullptr;
  keymap->keysyms = nullptr;
  // Lookups test this before touching the keysyms, which are now null.
  keymap->keysymsPerKeycode = 0;
}

namespace {

xcb_keysym_t firstKeysym(const X11KeyboardMapping& keymap, int keycode) {
  // With minimum 8 and 7 keysyms per key, key code 38 reads index 210.
  return keymap.keysyms[(keycode - keymap.minKeycode) * keymap.keysymsPerKeycode];
}

}  // namespace

uint8_t keycodeTyping(const X11KeyboardMapping& keymap, xcb_keysym_t keysym) {
  if (keymap.keysymsPerKeycode == 0) return 0;
  // An int counter gets past 255, where a byte would wrap and loop forever.
  for (int keycode = keymap.minKeycode; keycode <= keymap.maxKeycode; ++keycode) {
    if (firstKeysym(keymap, keycode) == keysym) {
      return static_cast<uint8_t>(keycode);
    }
  }
  return 0;
}

uint8_t keycodeOfModifier(const X11KeyboardMapping& keymap, uint8_t modifier,
                          const xcb_keysym_t* keysyms, size_t keysymCount) {
  if (keymap.keysymsPerKeycode == 0) return 0;
  // Keysym order outranks key code order: if 37 types the second keysym and 105 the first, 105 is
  // returned.
  for (size_t preference = 0; preference < keysymCount; ++preference) {
    for (int keycode = keymap.minKeycode; keycode <= keymap.maxKeycode;
         ++keycode) {
      if ((keymap.modifiersOf[keycode] & modifier) != 0 &&
          firstKeysym(keymap, keycode) == keysyms[preference]) {
        return static_cast<uint8_t>(keycode);
      }
    }
  }
  return 0;
}

}  // namespace keypress
