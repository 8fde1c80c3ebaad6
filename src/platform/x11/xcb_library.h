// XCB, the X client library, loaded only by a run that posts to an X
// display. Linked into the binary, it would be part of what KWin reads: KWin
// reads the whole executable of each client it grants its fake input, at
// each connection, so a KDE run would pay for X's code. So the X backend
// opens it with dlopen (libxcb and the three extension libraries it speaks
// through: XTEST, XInput and XKB), as the Wayland backends open theirs.
// XKB's library is opened only by a run that asks for XKB's key names
// (x11_key_positions.h): most runs never do.
//
// Its functions, and the extensions' identities (objects of the libraries:
// XCB's extension cache is keyed by them, so they must be the libraries'
// own), are reached through one table. The names below map XCB's names to
// the table's members, so that the backend calls xcb_flush,
// xcb_test_fake_input and the rest by their own names and nothing of the
// tool refers to a symbol of XCB at link time. Every file of the backend
// that calls XCB includes this header: it reads every XCB header the backend
// uses before it defines those names, so that none is read after them.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>
#include <xcb/xproto.h>
#include <xcb/xtest.h>

// XCB's XKB header is C and names a field `explicit`; renaming the word
// while it is read is how C++ programs include it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace keypress {

struct XcbLibrary {
  // libxcb.so.1
  decltype(&xcb_connect) connect;
  decltype(&xcb_connect_to_display_with_auth_info) connectToDisplayWithAuthInfo;
  decltype(&xcb_connection_has_error) connectionHasError;
  decltype(&xcb_disconnect) disconnect;
  decltype(&xcb_flush) flush;
  decltype(&xcb_get_file_descriptor) getFileDescriptor;
  decltype(&xcb_get_setup) getSetup;
  decltype(&xcb_setup_roots_iterator) setupRootsIterator;
  decltype(&xcb_generate_id) generateId;
  decltype(&xcb_prefetch_extension_data) prefetchExtensionData;
  decltype(&xcb_get_extension_data) getExtensionData;
  decltype(&xcb_poll_for_reply) pollForReply;
  decltype(&xcb_poll_for_event) pollForEvent;
  decltype(&xcb_discard_reply) discardReply;
  decltype(&xcb_get_input_focus) getInputFocus;
  decltype(&xcb_get_keyboard_mapping) getKeyboardMapping;
  decltype(&xcb_get_keyboard_mapping_keysyms) getKeyboardMappingKeysyms;
  decltype(&xcb_get_keyboard_mapping_keysyms_length) getKeyboardMappingKeysymsLength;
  decltype(&xcb_get_modifier_mapping) getModifierMapping;
  decltype(&xcb_get_modifier_mapping_keycodes) getModifierMappingKeycodes;
  decltype(&xcb_query_keymap) queryKeymap;
  decltype(&xcb_intern_atom) internAtom;
  decltype(&xcb_create_window) createWindow;
  decltype(&xcb_get_selection_owner) getSelectionOwner;
  decltype(&xcb_set_selection_owner) setSelectionOwner;
  decltype(&xcb_grab_server) grabServer;
  decltype(&xcb_ungrab_server) ungrabServer;
  // libxcb-xtest.so.0
  xcb_extension_t* testId;
  decltype(&xcb_test_fake_input) testFakeInput;
  // libxcb-xinput.so.0
  xcb_extension_t* inputId;
  decltype(&xcb_input_xi_query_version) inputXiQueryVersion;
  decltype(&xcb_input_xi_select_events) inputXiSelectEvents;
  // libxcb-xkb.so.1, by loadXcbXkbLibrary
  xcb_extension_t* xkbId;
  decltype(&xcb_xkb_use_extension) xkbUseExtension;
  decltype(&xcb_xkb_get_names) xkbGetNames;
  decltype(&xcb_xkb_get_names_value_list) xkbGetNamesValueList;
  decltype(&xcb_xkb_get_names_value_list_unpack) xkbGetNamesValueListUnpack;
};

// The libraries' functions and extensions, filled in by loadXcbLibrary. One
// table for the process: the libraries, once loaded, stay for its life.
extern XcbLibrary gXcbLibrary;

// Loads libxcb and its XTEST and XInput libraries and fills their part of
// gXcbLibrary. Returns null once they are loaded, or the run's refusal: the
// line that names the library that is not installed (or lacks one of the
// names the backend uses). Only the first call loads; the X backend calls
// it before it connects.
const char* loadXcbLibrary();

// Loads XKB's library and fills its part of gXcbLibrary, once libxcb is
// loaded. Returns null once it is loaded, else the line that names it. Only
// the first call loads.
const char* loadXcbXkbLibrary();

}  // namespace keypress

#define xcb_connect keypress::gXcbLibrary.connect
#define xcb_connect_to_display_with_auth_info \
  keypress::gXcbLibrary.connectToDisplayWithAuthInfo
#define xcb_connection_has_error keypress::gXcbLibrary.connectionHasError
#define xcb_disconnect keypress::gXcbLibrary.disconnect
#define xcb_flush keypress::gXcbLibrary.flush
#define xcb_get_file_descriptor keypress::gXcbLibrary.getFileDescriptor
#define xcb_get_setup keypress::gXcbLibrary.getSetup
#define xcb_setup_roots_iterator keypress::gXcbLibrary.setupRootsIterator
#define xcb_generate_id keypress::gXcbLibrary.generateId
#define xcb_prefetch_extension_data keypress::gXcbLibrary.prefetchExtensionData
#define xcb_get_extension_data keypress::gXcbLibrary.getExtensionData
#define xcb_poll_for_reply keypress::gXcbLibrary.pollForReply
#define xcb_poll_for_event keypress::gXcbLibrary.pollForEvent
#define xcb_discard_reply keypress::gXcbLibrary.discardReply
#define xcb_get_input_focus keypress::gXcbLibrary.getInputFocus
#define xcb_get_keyboard_mapping keypress::gXcbLibrary.getKeyboardMapping
#define xcb_get_keyboard_mapping_keysyms keypress::gXcbLibrary.getKeyboardMappingKeysyms
#define xcb_get_keyboard_mapping_keysyms_length \
  keypress::gXcbLibrary.getKeyboardMappingKeysymsLength
#define xcb_get_modifier_mapping keypress::gXcbLibrary.getModifierMapping
#define xcb_get_modifier_mapping_keycodes keypress::gXcbLibrary.getModifierMappingKeycodes
#define xcb_query_keymap keypress::gXcbLibrary.queryKeymap
#define xcb_intern_atom keypress::gXcbLibrary.internAtom
#define xcb_create_window keypress::gXcbLibrary.createWindow
#define xcb_get_selection_owner keypress::gXcbLibrary.getSelectionOwner
#define xcb_set_selection_owner keypress::gXcbLibrary.setSelectionOwner
#define xcb_grab_server keypress::gXcbLibrary.grabServer
#define xcb_ungrab_server keypress::gXcbLibrary.ungrabServer
#define xcb_test_id (*keypress::gXcbLibrary.testId)
#define xcb_test_fake_input keypress::gXcbLibrary.testFakeInput
#define xcb_input_id (*keypress::gXcbLibrary.inputId)
#define xcb_input_xi_query_version keypress::gXcbLibrary.inputXiQueryVersion
#define xcb_input_xi_select_events keypress::gXcbLibrary.inputXiSelectEvents
#define xcb_xkb_id (*keypress::gXcbLibrary.xkbId)
#define xcb_xkb_use_extension keypress::gXcbLibrary.xkbUseExtension
#define xcb_xkb_get_names keypress::gXcbLibrary.xkbGetNames
#define xcb_xkb_get_names_value_list keypress::gXcbLibrary.xkbGetNamesValueList
#define xcb_xkb_get_names_value_list_unpack keypress::gXcbLibrary.xkbGetNamesValueListUnpack
