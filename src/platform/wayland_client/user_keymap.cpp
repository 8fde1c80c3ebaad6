#include "platform/wayland_client/user_keymap.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "platform/wayland_client/xkb_library.h"
#include "platform/linux/run_deadline.h"

namespace keypress {
namespace {

// XKB key codes are evdev codes plus 8.
constexpr uint32_t kXkbKeycodeOffset = 8;
// The keys the tool posts are all below this; the guardian's notes carry a
// code in one byte.
constexpr uint32_t kMaxEvdevCode = 255;
// XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES: the
// keymap comes whole, nothing is looked up on this machine.
constexpr int kContextFlags = 1 | 2;
constexpr int kTextFormatV1 = 1;  // XKB_KEYMAP_FORMAT_TEXT_V1

// The library warns on standard error about keysyms it does not know
// (compositors' keymaps name some): the tool writes at most one line, its
// own.
void ignoreLibraryMessage(XkbContext*, int, const char*, va_list) {}

constexpr char kNoXkbLibrary[] =
    "cannot post events: the XKB library (libxkbcommon.so.0) cannot be loaded";

// What was wrong with a keymap the compositor sent.
constexpr char kPipe[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (a pipe, not a file)";
constexpr char kDevice[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (a device, not a file)";
constexpr char kSocket[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (a socket, not a file)";
constexpr char kNotAFile[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (not a file)";
constexpr char kEmpty[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (empty)";
constexpr char kTooLarge[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (larger than 1 MiB)";
constexpr char kShorter[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (shorter than its "
    "announced size)";
constexpr char kUnreadable[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (it cannot be read)";
constexpr char kSlow[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (it could not be read "
    "in time)";
constexpr char kNotXkb[] =
    "cannot post events: the Wayland compositor sent an unusable keymap (not an XKB keymap)";

// How much of the keymap one read takes: the deadline is looked at between
// two reads.
constexpr size_t kReadAtOnce = 64 * 1024;

// Why `file` cannot hold a keymap of `size` bytes, or null when it can.
const char* unusable(int file, uint32_t size) {
  struct stat status;
  if (fstat(file, &status) != 0) return kUnreadable;
  if (S_ISFIFO(status.st_mode)) return kPipe;
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return kDevice;
  if (S_ISSOCK(status.st_mode)) return kSocket;
  if (!S_ISREG(status.st_mode)) return kNotAFile;
  if (size == 0) return kEmpty;
  if (size > kMostKeymapBytes) return kTooLarge;
  if (status.st_size < static_cast<off_t>(size)) return kShorter;
  return nullptr;
}

// Reads the first `size` bytes of the regular `file` into `text` by
// `deadlineMs`, never moving the file's offset; null once read, otherwise
// why not.
const char* readBy(int file, uint32_t size, char* text, int64_t deadlineMs) {
  size_t got = 0;
  while (got < size) {
    if (monotonicMs() > deadlineMs) return kSlow;
    const size_t want = size - got < kReadAtOnce ? size - got : kReadAtOnce;
    const ssize_t now = pread(file, text + got, want, static_cast<off_t>(got));
    if (now < 0 && errno == EINTR) continue;
    // A file that shrank since it was looked at ends early.
    if (now < 0) return kUnreadable;
    if (now == 0) return kShorter;
    got += static_cast<size_t>(now);
  }
  return nullptr;
}

// The keymap's text, in memory the caller frees, or null with `*why` set.
char* readKeymap(int file, uint32_t size, const char** why) {
  *why = unusable(file, size);
  if (*why != nullptr) return nullptr;
  char* text = static_cast<char*>(malloc(size));
  if (text == nullptr) {
    *why = kUnreadable;
    return nullptr;
  }
  const RunWait wait = beginRunWait();
  *why = readBy(file, size, text, wait.deadlineMs);
  endRunWait(wait);
  if (*why == nullptr) return text;
  free(text);
  return nullptr;
}

// The keymap of `text` (`size` bytes, its NUL last), compiled; null when it
// cannot be parsed.
XkbKeymap* compileKeymap(const char* text, uint32_t size) {
  XkbKeymap* keymap = nullptr;
  XkbContext* context = gXkbLibrary.contextNew(kContextFlags);
  if (context != nullptr) {
    gXkbLibrary.contextSetLogFn(context, ignoreLibraryMessage);
    // The size counts the text's closing NUL.
    keymap = gXkbLibrary.keymapNewFromBuffer(context, text, size - 1,
                                             kTextFormatV1, 0);
    // The keymap holds its own reference to the context.
    gXkbLibrary.contextUnref(context);
  }
  return keymap;
}

// The evdev code of the key that types `keysym` with no modifier in the
// keymap's layout `layout`, the lowest such key (of codes 1 to 255); 0 when
// none does. A key with fewer layouts has its own rule for the others
// (most repeat their first), which the library applies.
uint16_t evdevCodeTyping(XkbKeymap* keymap, uint32_t layout, uint32_t keysym) {
  const uint32_t last = gXkbLibrary.keymapMaxKeycode(keymap);
  for (uint32_t code = gXkbLibrary.keymapMinKeycode(keymap); code <= last;
       ++code) {
    const uint32_t* keysyms = nullptr;
    const int count =
        gXkbLibrary.keymapKeyGetSymsByLevel(keymap, code, layout, 0, &keysyms);
    for (int i = 0; i < count; ++i) {
      if (keysyms[i] == keysym && code > kXkbKeycodeOffset &&
          code - kXkbKeycodeOffset <= kMaxEvdevCode) {
        return static_cast<uint16_t>(code - kXkbKeycodeOffset);
      }
    }
  }
  return 0;
}

// Fills `codes` from the keymap's text; null, or the line that says why not.
const char* compileCodes(const char* text, uint32_t size, UserKeyCodes* codes) {
  if (!loadXkbLibrary()) return kNoXkbLibrary;
  XkbKeymap* keymap = compileKeymap(text, size);
  if (keymap == nullptr) return kNotXkb;
  const uint32_t layouts = gXkbLibrary.keymapNumLayouts(keymap);
  *codes = UserKeyCodes{};
  codes->layouts = layouts == 0 ? 1 : layouts < kMostLayouts ? layouts : kMostLayouts;
  for (uint32_t layout = 0; layout < codes->layouts; ++layout) {
    for (size_t i = 0; i < kLinuxKeys.size(); ++i) {
      codes->typing[layout][i] = evdevCodeTyping(keymap, layout, kLinuxKeys[i].keysym);
    }
  }
  gXkbLibrary.keymapUnref(keymap);
  return nullptr;
}

}  // namespace

uint16_t userKeyCode(const UserKeyCodes& codes, uint32_t layout, size_t row) {
  const uint16_t code = codes.typing[layout < codes.layouts ? layout : 0][row];
  return code != 0 ? code : kLinuxKeys[row].evdevCode;
}

bool userModifierKeyCodes(const UserKeyCodes& codes, uint32_t layout,
                          uint16_t (&modifierCodes)[kFlagModifierCount]) {
  const uint32_t in = layout < codes.layouts ? layout : 0;
  for (size_t i = 0; i < kFlagModifierCount; ++i) {
    modifierCodes[i] = 0;
    for (size_t row = 0; row < kLinuxKeys.size() && modifierCodes[i] == 0; ++row) {
      if (kLinuxKeys[row].modifier == kModifierPressOrder[i]) {
        modifierCodes[i] = codes.typing[in][row];
      }
    }
    if (modifierCodes[i] == 0) return false;
  }
  return true;
}

const char* readUserKeyCodes(int file, uint32_t size, const char* cacheDirectory,
                             UserKeyCodes* codes, bool* compiled) {
  const char* why = nullptr;
  char* text = readKeymap(file, size, &why);
  if (text == nullptr) return why;
  const bool kept = readKeptKeyCodes(cacheDirectory, text, size, codes);
  if (compiled != nullptr) *compiled = !kept;
  if (!kept) {
    why = compileCodes(text, size, codes);
    if (why == nullptr) keepKeyCodes(cacheDirectory, text, size, *codes);
  }
  free(text);
  return why;
}

}  // namespace keypress
