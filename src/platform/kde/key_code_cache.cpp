#include "platform/kde/key_code_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/runtime_directory.h"

namespace keypress {
namespace {

// Changed whenever the record's layout or the meaning of its codes does.
constexpr char kMagic[16] = "dulvix-keypress";
constexpr uint32_t kFormatVersion = 1;

// The whole file, written from a zeroed record so that its padding is
// always the same bytes.
struct Record {
  char magic[sizeof kMagic];
  uint32_t version;
  uint32_t keys;  // kLinuxKeys.size() of the run that wrote it
  uint8_t digest[kContentDigestSize];
  uint16_t typing[kLinuxKeys.size()];
};

// The most an evdev code the lookup gives can be (the guardian's notes
// carry one byte).
constexpr uint16_t kMaxEvdevCode = 255;

// Whether the file may be kept in `directory`: a runtime directory as the
// XDG rules have it, so that no one else could have put a file there or
// take the one kept. Where it may not, the run goes without: a key run
// that keeps nothing only compiles the keymap every time, and the turn a
// Wayland run takes there refuses the run with the line that says why.
bool mayKeepIn(const char* directory) {
  return directory != nullptr && directory[0] != '\0' &&
         runtimeDirectoryRefusal(directory) == nullptr;
}

// `directory`/`name` into `path`; false when it does not fit.
bool pathIn(const char* directory, const char* name, char (&path)[4096]) {
  const int length = snprintf(path, sizeof path, "%s/%s", directory, name);
  return length > 0 && static_cast<size_t>(length) < sizeof path;
}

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

bool writeAll(int file, const void* from, size_t size) {
  const auto* at = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t now = write(file, at, size);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    at += now;
    size -= static_cast<size_t>(now);
  }
  return true;
}

// Whether the file is one this user alone could have written: a regular
// file of theirs, with no permission for anyone else, of the record's size.
bool trusted(int file) {
  struct stat about;
  return fstat(file, &about) == 0 && S_ISREG(about.st_mode) &&
         about.st_uid == geteuid() && (about.st_mode & 077) == 0 &&
         about.st_size == static_cast<off_t>(sizeof(Record));
}

}  // namespace

bool readKeptKeyCodes(const char* directory,
                      const uint8_t (&digest)[kContentDigestSize],
                      UserKeyCodes* codes) {
  char path[4096];
  if (!mayKeepIn(directory) || !pathIn(directory, kKeyCodeCacheName, path)) return false;
  // Not through a link, and never waiting on a FIFO put in its place.
  const int file = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file < 0) return false;
  Record record;
  const bool read = trusted(file) && readAll(file, &record, sizeof record);
  close(file);
  if (!read || memcmp(record.magic, kMagic, sizeof kMagic) != 0 ||
      record.version != kFormatVersion || record.keys != kLinuxKeys.size() ||
      memcmp(record.digest, digest, sizeof record.digest) != 0) {
    return false;
  }
  for (const uint16_t code : record.typing) {
    if (code > kMaxEvdevCode) return false;
  }
  memcpy(codes->typing, record.typing, sizeof codes->typing);
  return true;
}

void keepKeyCodes(const char* directory,
                  const uint8_t (&digest)[kContentDigestSize],
                  const UserKeyCodes& codes) {
  char path[4096];
  char temporary[4096];
  char temporaryName[sizeof kKeyCodeCacheName + 16];
  snprintf(temporaryName, sizeof temporaryName, "%s.%d", kKeyCodeCacheName,
           static_cast<int>(getpid()));
  if (!mayKeepIn(directory) || !pathIn(directory, kKeyCodeCacheName, path) ||
      !pathIn(directory, temporaryName, temporary)) {
    return;
  }
  Record record;
  memset(&record, 0, sizeof record);
  memcpy(record.magic, kMagic, sizeof kMagic);
  record.version = kFormatVersion;
  record.keys = kLinuxKeys.size();
  memcpy(record.digest, digest, sizeof record.digest);
  memcpy(record.typing, codes.typing, sizeof record.typing);
  // A file left by a killed run of the same process number goes first:
  // the new one is made afresh, with our owner and mode.
  unlink(temporary);
  const int file = open(temporary,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (file < 0) return;
  const bool written = writeAll(file, &record, sizeof record);
  if (close(file) != 0 || !written || rename(temporary, path) != 0) {
    unlink(temporary);
  }
}

}  // namespace keypress
