#include "platform/wayland_client/key_code_cache.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/wayland_client/kept_file.h"

namespace keypress {
namespace {

// Changed whenever the record's layout or the meaning of its codes does.
constexpr char kMagic[16] = "dulvix-keypress";
constexpr uint32_t kFormatVersion = 3;

// The file's head, written from a zeroed record so that its padding is
// always the same bytes; the keymap's text follows it.
struct Header {
  char magic[sizeof kMagic];
  uint32_t version;
  uint32_t keys;                         // kLinuxKeys.size() of the run that wrote it
  uint32_t keysyms[kLinuxKeys.size()];  // the keysym of each row, as looked up
  uint32_t layouts;
  uint32_t textSize;
  uint16_t typing[kMostLayouts][kLinuxKeys.size()];
};

// The most an evdev code the lookup gives can be (the guardian's notes
// carry one byte).
constexpr uint16_t kMaxEvdevCode = 255;

bool readAll(int file, void* into, size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t now = read(file, at, size);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    at += now;
    size -= static_cast<size_t>(now);
  }
  return true;
}

// Whether `header` is one this run wrote: this format, this key table,
// codes a key can have, a text of at most kMostKeymapBytes.
bool isOurs(const Header& header) {
  if (memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kFormatVersion ||
      header.keys != kLinuxKeys.size() || header.layouts == 0 ||
      header.layouts > kMostLayouts || header.textSize == 0 ||
      header.textSize > kMostKeymapBytes) {
    return false;
  }
  for (size_t row = 0; row < kLinuxKeys.size(); ++row) {
    if (header.keysyms[row] != kLinuxKeys[row].keysym) return false;
  }
  for (const auto& layout : header.typing) {
    for (const uint16_t code : layout) {
      if (code > kMaxEvdevCode) return false;
    }
  }
  return true;
}

// Opens the kept file and reads its head: the descriptor, positioned at
// the text, or -1 when there is none of ours, whole.
int openKept(const char* directory, Header* header) {
  off_t size = 0;
  const int file = openKeptFile(directory, kKeyCodeCacheName, &size);
  if (file < 0) return -1;
  if (size < static_cast<off_t>(sizeof *header) || !readAll(file, header, sizeof *header) ||
      !isOurs(*header) || size != static_cast<off_t>(sizeof *header + header->textSize)) {
    close(file);
    return -1;
  }
  return file;
}

void takeCodes(const Header& header, UserKeyCodes* codes) {
  codes->layouts = header.layouts;
  memcpy(codes->typing, header.typing, sizeof codes->typing);
}

}  // namespace

bool readKeptKeyCodes(const char* directory, const char* text, uint32_t size,
                      UserKeyCodes* codes) {
  Header header;
  const int file = openKept(directory, &header);
  if (file < 0) return false;
  char* kept = header.textSize == size ? static_cast<char*>(malloc(size)) : nullptr;
  const bool same = kept != nullptr && readAll(file, kept, size) && memcmp(kept, text, size) == 0;
  free(kept);
  close(file);
  if (same) takeCodes(header, codes);
  return same;
}

char* readKeptKeymap(const char* directory, uint32_t* size, UserKeyCodes* codes) {
  Header header;
  const int file = openKept(directory, &header);
  if (file < 0) return nullptr;
  char* text = static_cast<char*>(malloc(header.textSize));
  if (text != nullptr && !readAll(file, text, header.textSize)) {
    free(text);
    text = nullptr;
  }
  close(file);
  if (text == nullptr) return nullptr;
  *size = header.textSize;
  takeCodes(header, codes);
  return text;
}

void keepKeyCodes(const char* directory, const char* text, uint32_t size,
                  const UserKeyCodes& codes) {
  if (size == 0 || size > kMostKeymapBytes) return;
  Header header;
  memset(&header, 0, sizeof header);
  memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kFormatVersion;
  header.keys = kLinuxKeys.size();
  for (size_t row = 0; row < kLinuxKeys.size(); ++row) header.keysyms[row] = kLinuxKeys[row].keysym;
  header.layouts = codes.layouts;
  header.textSize = size;
  memcpy(header.typing, codes.typing, sizeof header.typing);
  replaceKeptFile(directory, kKeyCodeCacheName, [&header, text, size](int file) {
    return writeWhole(file, &header, sizeof header) && writeWhole(file, text, size);
  });
}

}  // namespace keypress
