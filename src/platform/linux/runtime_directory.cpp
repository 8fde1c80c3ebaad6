/*
 * Turns the path, type, owner and mode of the directory into one refusal line, the first check
 * that fails deciding which.
 */
#include "platform/linux/runtime_directory.h"

#include <sys/stat.h>
#include <unistd.h>

namespace keypress {
namespace {

constexpr char kRelative[] = "cannot post events: XDG_RUNTIME_DIR is not an absolute path";
constexpr char kNotADirectory[] = "cannot post events: XDG_RUNTIME_DIR is not a directory";
constexpr char kAnotherUsers[] =
    "cannot post events: XDG_RUNTIME_DIR is a directory of another user's";
constexpr char kWritableByOthers[] =
    "cannot post events: XDG_RUNTIME_DIR can be written to by other users";

}  // namespace

const char* runtimeDirectoryRefusal(const char* directory) {
  if (directory[0] != '/') return kRelative;
  struct stat status;
  // stat follows symbolic links, so a link to a directory passes, and the owner and mode checked
  // below are the target's.
  if (stat(directory, &status) != 0 || !S_ISDIR(status.st_mode)) return kNotADirectory;
  const uid_t user = geteuid();
  if (user != 0 && status.st_uid != user) return kAnotherUsers;
  // Mode 0755 passes; 0770 is refused for its group write bit.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return kWritableByOthers;
  return nullptr;
}

}  // namespace keypress
