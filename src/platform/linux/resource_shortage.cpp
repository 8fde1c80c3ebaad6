/*
 * Maps errno values to fixed refusal lines, with one descriptor test behind both the mappings and
 * the probe. The lines are static strings, so a returned pointer stays valid and is never freed.
 */
#include "platform/linux/resource_shortage.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace keypress {

const char kTooManyOpenFiles[] = "cannot post events: too many open files";

namespace {

constexpr char kNoGuardianFiles[] =
    "cannot post events: no guardian could be started (too many open files)";
constexpr char kNoGuardianProcesses[] =
    "cannot post events: no guardian could be started (no more processes allowed)";
constexpr char kNoGuardianMemory[] =
    "cannot post events: no guardian could be started (not enough memory)";
constexpr char kNoGuardian[] = "cannot post events: no guardian could be started";

}  // namespace

bool isDescriptorShortage(int error) { return error == EMFILE || error == ENFILE; }

bool noDescriptorLeft() {
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);
    return false;
  }
  // Still the errno of the failed open, since nothing runs in between. Another cause, such as
  // ENOENT without a /dev/null, gives false, so false does not prove that a descriptor is free.
  return isDescriptorShortage(errno);
}

const char* lineForFailedOpen(int error, const char* otherwise) {
  return isDescriptorShortage(error) ? kTooManyOpenFiles : otherwise;
}

// Takes the errno as a value because cleanup can overwrite it: forkGuardian saves fork's before it
// calls sigprocmask and close.
const char* noGuardianLine(int error) {
  if (isDescriptorShortage(error)) return kNoGuardianFiles;
  // fork's answer when the user's process limit (RLIMIT_NPROC), the
  // system's or the control group's is reached.
  if (error == EAGAIN) return kNoGuardianProcesses;
  if (error == ENOMEM) return kNoGuardianMemory;
  return kNoGuardian;
}

}  // namespace keypress
