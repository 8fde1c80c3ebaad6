#include "platform/x11/xcb_library.h"

#include <dlfcn.h>

#include "platform/linux/run_time_library.h"

namespace keypress {

XcbLibrary gXcbLibrary;

namespace {

// The libraries' run-time names, installed with each library itself (not
// only with its development files). libxcb first: each extension library
// needs it.
constexpr char kLibraryName[] = "libxcb.so.1";
constexpr char kXTestLibraryName[] = "libxcb-xtest.so.0";
constexpr char kXInputLibraryName[] = "libxcb-xinput.so.0";
constexpr char kXkbLibraryName[] = "libxcb-xkb.so.1";

constexpr char kNoLibrary[] =
    "cannot post events: the X client library (libxcb.so.1) cannot be loaded";
constexpr char kNoXTestLibrary[] =
    "cannot post events: the X client library's XTEST extension (libxcb-xtest.so.0) "
    "cannot be loaded";
constexpr char kNoXInputLibrary[] =
    "cannot post events: the X client library's XInput extension (libxcb-xinput.so.0) "
    "cannot be loaded";
constexpr char kNoXkbLibrary[] =
    "cannot post events: the X client library's XKB extension (libxcb-xkb.so.1) "
    "cannot be loaded";

// An extension's identity, an object of its library.
bool resolveObject(void* handle, const char* name, xcb_extension_t** object) {
  *object = static_cast<xcb_extension_t*>(dlsym(handle, name));
  return *object != nullptr;
}

bool resolveCore(void* handle) {
  XcbLibrary& l = gXcbLibrary;
  return resolveFunction(handle, "xcb_connect", &l.connect) &&
         resolveFunction(handle, "xcb_connect_to_display_with_auth_info",
                         &l.connectToDisplayWithAuthInfo) &&
         resolveFunction(handle, "xcb_connection_has_error", &l.connectionHasError) &&
         resolveFunction(handle, "xcb_disconnect", &l.disconnect) &&
         resolveFunction(handle, "xcb_flush", &l.flush) &&
         resolveFunction(handle, "xcb_get_file_descriptor", &l.getFileDescriptor) &&
         resolveFunction(handle, "xcb_get_setup", &l.getSetup) &&
         resolveFunction(handle, "xcb_setup_roots_iterator", &l.setupRootsIterator) &&
         resolveFunction(handle, "xcb_generate_id", &l.generateId) &&
         resolveFunction(handle, "xcb_prefetch_extension_data", &l.prefetchExtensionData) &&
         resolveFunction(handle, "xcb_get_extension_data", &l.getExtensionData) &&
         resolveFunction(handle, "xcb_poll_for_reply", &l.pollForReply) &&
         resolveFunction(handle, "xcb_poll_for_event", &l.pollForEvent) &&
         resolveFunction(handle, "xcb_discard_reply", &l.discardReply) &&
         resolveFunction(handle, "xcb_get_input_focus", &l.getInputFocus) &&
         resolveFunction(handle, "xcb_get_keyboard_mapping", &l.getKeyboardMapping) &&
         resolveFunction(handle, "xcb_get_keyboard_mapping_keysyms",
                         &l.getKeyboardMappingKeysyms) &&
         resolveFunction(handle, "xcb_get_keyboard_mapping_keysyms_length",
                         &l.getKeyboardMappingKeysymsLength) &&
         resolveFunction(handle, "xcb_get_modifier_mapping", &l.getModifierMapping) &&
         resolveFunction(handle, "xcb_get_modifier_mapping_keycodes",
                         &l.getModifierMappingKeycodes) &&
         resolveFunction(handle, "xcb_query_keymap", &l.queryKeymap) &&
         resolveFunction(handle, "xcb_intern_atom", &l.internAtom) &&
         resolveFunction(handle, "xcb_create_window", &l.createWindow) &&
         resolveFunction(handle, "xcb_get_selection_owner", &l.getSelectionOwner) &&
         resolveFunction(handle, "xcb_set_selection_owner", &l.setSelectionOwner) &&
         resolveFunction(handle, "xcb_grab_server", &l.grabServer) &&
         resolveFunction(handle, "xcb_ungrab_server", &l.ungrabServer);
}

bool resolveXTest(void* handle) {
  XcbLibrary& l = gXcbLibrary;
  return resolveObject(handle, "xcb_test_id", &l.testId) &&
         resolveFunction(handle, "xcb_test_fake_input", &l.testFakeInput);
}

bool resolveXInput(void* handle) {
  XcbLibrary& l = gXcbLibrary;
  return resolveObject(handle, "xcb_input_id", &l.inputId) &&
         resolveFunction(handle, "xcb_input_xi_query_version", &l.inputXiQueryVersion) &&
         resolveFunction(handle, "xcb_input_xi_select_events", &l.inputXiSelectEvents);
}

bool resolveXkb(void* handle) {
  XcbLibrary& l = gXcbLibrary;
  return resolveObject(handle, "xcb_xkb_id", &l.xkbId) &&
         resolveFunction(handle, "xcb_xkb_use_extension", &l.xkbUseExtension) &&
         resolveFunction(handle, "xcb_xkb_get_names", &l.xkbGetNames) &&
         resolveFunction(handle, "xcb_xkb_get_names_value_list", &l.xkbGetNamesValueList) &&
         resolveFunction(handle, "xcb_xkb_get_names_value_list_unpack",
                         &l.xkbGetNamesValueListUnpack);
}

// Opens one library and looks up what the backend calls in it. Bound
// lazily: a library's own calls into the C library are looked up as each is
// first made, not all of them as it is opened (bench/README.md has what
// that saves). Never closed, as run_time_library.h says.
bool openLibrary(const char* name, bool (*resolveAll)(void* handle)) {
  void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
  return handle != nullptr && resolveAll(handle);
}

// Null once the three every run needs are open, else the line of the
// first that is not.
const char* openEveryRunsLibraries() {
  if (!openLibrary(kLibraryName, resolveCore)) return kNoLibrary;
  if (!openLibrary(kXTestLibraryName, resolveXTest)) return kNoXTestLibrary;
  if (!openLibrary(kXInputLibraryName, resolveXInput)) return kNoXInputLibrary;
  return nullptr;
}

const char* openXkbLibrary() {
  return openLibrary(kXkbLibraryName, resolveXkb) ? nullptr : kNoXkbLibrary;
}

// One opening, tried once per process: the first call's answer is every
// call's.
struct Opening {
  bool tried;
  const char* refusal;
};

const char* openOnce(Opening* opening, const char* (*open)()) {
  if (!opening->tried) {
    opening->tried = true;
    opening->refusal = open();
  }
  return opening->refusal;
}

Opening gEveryRuns = {};
Opening gXkb = {};

}  // namespace

const char* loadXcbLibrary() { return openOnce(&gEveryRuns, openEveryRunsLibraries); }

const char* loadXcbXkbLibrary() {
  const char* refusal = loadXcbLibrary();
  return refusal != nullptr ? refusal : openOnce(&gXkb, openXkbLibrary);
}

}  // namespace keypress
