#include "platform/x11/x11_key_positions.h"

#include <stdlib.h>
#include <string.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_library.h"

namespace keypress {
namespace {

// Reads the names of every key code, in one round trip once XKB is known
// to be there. The server answers XKB requests only after UseExtension.
// XCB's own wait for the extension's answer has no deadline, so it is read
// only once a round trip behind it has come back within the deadline.
bool loadNames(XConnection* connection, X11KeyPositions* names) {
  xcb_connection_t* xcb = connection->xcb;
  xcb_prefetch_extension_data(xcb, &xcb_xkb_id);
  free(awaitReply(connection, xcb_get_input_focus(xcb).sequence));
  if (!isAnswering(*connection)) return false;
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(xcb, &xcb_xkb_id);
  if (xkb == nullptr || xkb->present == 0) return false;
  const xcb_xkb_use_extension_cookie_t use =
      xcb_xkb_use_extension(xcb, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
  const xcb_xkb_get_names_cookie_t cookie =
      xcb_xkb_get_names(xcb, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES);
  auto* used = static_cast<xcb_xkb_use_extension_reply_t*>(
      awaitReply(connection, use.sequence));
  const bool supported = used != nullptr && used->supported != 0;
  free(used);
  auto* reply = static_cast<xcb_xkb_get_names_reply_t*>(
      awaitReply(connection, cookie.sequence));
  if (!supported || reply == nullptr) {
    free(reply);
    return false;
  }
  xcb_xkb_get_names_value_list_t list = {};
  xcb_xkb_get_names_value_list_unpack(
      xcb_xkb_get_names_value_list(reply), reply->nTypes, reply->indicators,
      reply->virtualMods, reply->groupNames, reply->nKeys, reply->nKeyAliases,
      reply->nRadioGroups, reply->which, &list);
  for (int i = 0; i < reply->nKeys && list.keyNames != nullptr; ++i) {
    const int keycode = reply->firstKey + i;
    if (keycode > 255) break;
    memcpy(names->names[keycode], list.keyNames[i].name, 4);
  }
  free(reply);
  return true;
}

}  // namespace

uint8_t keycodeNamed(XConnection* connection, X11KeyPositions* names,
                     const char (&xkbName)[5]) {
  if (!names->asked) {
    names->asked = true;
    names->libraryRefusal = loadXcbXkbLibrary();
    names->known = names->libraryRefusal == nullptr && loadNames(connection, names);
  }
  if (!names->known) return 0;
  for (int keycode = 1; keycode < 256; ++keycode) {
    if (memcmp(names->names[keycode], xkbName, 4) == 0) {
      return static_cast<uint8_t>(keycode);
    }
  }
  return 0;
}

}  // namespace keypress
