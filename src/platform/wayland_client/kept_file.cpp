#include "platform/wayland_client/kept_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/runtime_directory.h"

namespace keypress {
namespace {

// `directory`/`name` into `path`; false when it does not fit.
bool pathIn(const char* directory, const char* name, char (&path)[4096]) {
  const int length = snprintf(path, sizeof path, "%s/%s", directory, name);
  return length > 0 && static_cast<size_t>(length) < sizeof path;
}

}  // namespace

bool mayKeepFilesIn(const char* directory) {
  return directory != nullptr && directory[0] != '\0' &&
         runtimeDirectoryRefusal(directory) == nullptr;
}

int openKeptFile(const char* directory, const char* name, off_t* size) {
  char path[4096];
  if (!mayKeepFilesIn(directory) || !pathIn(directory, name, path)) return -1;
  const int file = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file < 0) return -1;
  struct stat about;
  if (fstat(file, &about) != 0 || !S_ISREG(about.st_mode) || about.st_uid != geteuid() ||
      (about.st_mode & 077) != 0) {
    close(file);
    return -1;
  }
  *size = about.st_size;
  return file;
}

int startReplacing(const char* directory, const char* name, char (&temporary)[4096]) {
  char temporaryName[256];
  snprintf(temporaryName, sizeof temporaryName, "%s.%d", name, static_cast<int>(getpid()));
  if (!mayKeepFilesIn(directory) || !pathIn(directory, temporaryName, temporary)) return -1;
  // A file left by a killed run of the same process number goes first:
  // the new one is made afresh, with our owner and mode.
  unlink(temporary);
  return open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void finishReplacing(const char* directory, const char* name, int file,
                     const char (&temporary)[4096], bool written) {
  char path[4096];
  const bool named = pathIn(directory, name, path);
  if (close(file) != 0 || !written || !named || rename(temporary, path) != 0) {
    unlink(temporary);
  }
}

bool writeWhole(int file, const void* from, size_t size) {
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

}  // namespace keypress
