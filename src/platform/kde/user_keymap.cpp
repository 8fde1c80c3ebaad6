#include "platform/kde/user_keymap.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/kde/xkb_library.h"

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

// The file's first `size` bytes, read through a description of our own
// (the compositor may hand every client the same one, whose offset a plain
// read would move under the others), in memory the caller frees; null when
// they cannot all be read. Read rather than mapped: the tool then imports
// no function from the C library that it did not already, which would cost
// every run a little more at start-up.
char* readWhole(int file, uint32_t size) {
  char path[32];
  size_t length = 0;
  const char prefix[] = "/proc/self/fd/";
  for (const char* c = prefix; *c != '\0'; ++c) path[length++] = *c;
  char digits[12];
  size_t count = 0;
  for (unsigned n = static_cast<unsigned>(file); count == 0 || n > 0; n /= 10) {
    digits[count++] = static_cast<char>('0' + n % 10);
  }
  while (count > 0) path[length++] = digits[--count];
  path[length] = '\0';
  const int own = open(path, O_RDONLY | O_CLOEXEC);
  if (own < 0) return nullptr;
  char* text = static_cast<char*>(malloc(size));
  size_t got = 0;
  while (text != nullptr && got < size) {
    const ssize_t now = read(own, text + got, size - got);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) break;
    got += static_cast<size_t>(now);
  }
  close(own);
  if (text != nullptr && got == size) return text;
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
// keymap's first layout, the lowest such key (of codes 1 to 255); 0 when
// none does.
uint16_t evdevCodeTyping(XkbKeymap* keymap, uint32_t keysym) {
  const uint32_t last = gXkbLibrary.keymapMaxKeycode(keymap);
  for (uint32_t code = gXkbLibrary.keymapMinKeycode(keymap); code <= last;
       ++code) {
    const uint32_t* keysyms = nullptr;
    const int count =
        gXkbLibrary.keymapKeyGetSymsByLevel(keymap, code, 0, 0, &keysyms);
    for (int i = 0; i < count; ++i) {
      if (keysyms[i] == keysym && code > kXkbKeycodeOffset &&
          code - kXkbKeycodeOffset <= kMaxEvdevCode) {
        return static_cast<uint16_t>(code - kXkbKeycodeOffset);
      }
    }
  }
  return 0;
}

// What the cache is keyed by: the keysyms looked up, then the keymap's text.
void digestOf(const char* text, uint32_t size,
              uint8_t (&digest)[kContentDigestSize]) {
  ContentDigest state;
  beginDigest(&state);
  for (const LinuxKey& key : kLinuxKeys) {
    addToDigest(&state, &key.keysym, sizeof key.keysym);
  }
  addToDigest(&state, text, size);
  finishDigest(&state, digest);
}

KeymapReading compileCodes(const char* text, uint32_t size,
                           UserKeyCodes* codes) {
  if (!loadXkbLibrary()) return KeymapReading::kNoLibrary;
  XkbKeymap* keymap = compileKeymap(text, size);
  if (keymap == nullptr) return KeymapReading::kUnreadable;
  for (size_t i = 0; i < kLinuxKeys.size(); ++i) {
    codes->typing[i] = evdevCodeTyping(keymap, kLinuxKeys[i].keysym);
  }
  gXkbLibrary.keymapUnref(keymap);
  return KeymapReading::kRead;
}

}  // namespace

KeymapReading readUserKeyCodes(int file, uint32_t size,
                               const char* cacheDirectory,
                               UserKeyCodes* codes) {
  if (size == 0) return KeymapReading::kUnreadable;
  char* text = readWhole(file, size);
  if (text == nullptr) return KeymapReading::kUnreadable;
  uint8_t digest[kContentDigestSize];
  digestOf(text, size, digest);
  KeymapReading reading = KeymapReading::kRead;
  if (!readKeptKeyCodes(cacheDirectory, digest, codes)) {
    reading = compileCodes(text, size, codes);
    if (reading == KeymapReading::kRead) {
      keepKeyCodes(cacheDirectory, digest, *codes);
    }
  }
  free(text);
  return reading;
}

}  // namespace keypress
