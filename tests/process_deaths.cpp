#include "process_deaths.h"

#include <dirent.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace keypress_test {
namespace {

bool sharesMemory(pid_t pid, pid_t other) {
  return syscall(SYS_kcmp, pid, other, KCMP_VM, 0, 0) == 0;
}

// SIGKILL to `victim`, then to every other process that shares its memory,
// in the order the out-of-memory killer sends them.
void killAsTheOutOfMemoryKiller(pid_t victim) {
  std::vector<pid_t> sharing;
  if (DIR* processes = opendir("/proc")) {
    while (dirent* entry = readdir(processes)) {
      const pid_t other = static_cast<pid_t>(atoi(entry->d_name));
      if (other > 0 && other != victim && sharesMemory(victim, other)) sharing.push_back(other);
    }
    closedir(processes);
  }
  kill(victim, SIGKILL);
  for (pid_t other : sharing) kill(other, SIGKILL);
}

}  // namespace

bool canTellSharedMemory() { return sharesMemory(getpid(), getpid()); }

void inflict(Death death, pid_t pid) {
  switch (death) {
    case Death::kSigkill: kill(pid, SIGKILL); break;
    case Death::kAsTheOutOfMemoryKiller: killAsTheOutOfMemoryKiller(pid); break;
    case Death::kSigabrt: kill(pid, SIGABRT); break;
  }
}

}  // namespace keypress_test
