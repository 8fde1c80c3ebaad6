#include "platform/wayland_client/key_code_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/wayland_client/kept_file.h"

namespace keypress {
namespace {

// Changed whenever the record's layout or the meaning of its codes does.
constexpr char kMagic[16] = "dulvix-keypress";
constexpr uint32_t kFormatVersion = 2;

// The whole file, written from a zeroed record so that its padding is
// always the same bytes.
struct Record {
  char magic[sizeof kMagic];
  uint32_t version;
  uint32_t keys;  // kLinuxKeys.size() of the run that wrote it
  uint8_t digest[kContentDigestSize];
  uint32_t layouts;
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

}  // namespace

bool readKeptKeyCodes(const char* directory,
                      const uint8_t (&digest)[kContentDigestSize],
                      UserKeyCodes* codes) {
  off_t size = 0;
  const int file = openKeptFile(directory, kKeyCodeCacheName, &size);
  if (file < 0) return false;
  Record record;
  const bool read = size == static_cast<off_t>(sizeof record) &&
                    readAll(file, &record, sizeof record);
  close(file);
  if (!read || memcmp(record.magic, kMagic, sizeof kMagic) != 0 ||
      record.version != kFormatVersion || record.keys != kLinuxKeys.size() ||
      memcmp(record.digest, digest, sizeof record.digest) != 0) {
    return false;
  }
  if (record.layouts == 0 || record.layouts > kMostLayouts) return false;
  for (const auto& layout : record.typing) {
    for (const uint16_t code : layout) {
      if (code > kMaxEvdevCode) return false;
    }
  }
  codes->layouts = record.layouts;
  memcpy(codes->typing, record.typing, sizeof codes->typing);
  return true;
}

void keepKeyCodes(const char* directory,
                  const uint8_t (&digest)[kContentDigestSize],
                  const UserKeyCodes& codes) {
  Record record;
  memset(&record, 0, sizeof record);
  memcpy(record.magic, kMagic, sizeof kMagic);
  record.version = kFormatVersion;
  record.keys = kLinuxKeys.size();
  memcpy(record.digest, digest, sizeof record.digest);
  record.layouts = codes.layouts;
  memcpy(record.typing, codes.typing, sizeof record.typing);
  replaceKeptFile(directory, kKeyCodeCacheName,
                  [&record](int file) { return writeWhole(file, &record, sizeof record); });
}

}  // namespace keypress
