/*
 * Makes a forked child short of descriptors, of open files or of new processes before it executes
 * a program, which then inherits the shortage: the leaked descriptors, the resource limit and the
 * seccomp filter all outlive exec. starveInChild applies them in turn and stops at the first
 * failure, leaving the earlier ones in place. The probe installs the same filter in a throwaway
 * child, since a filter cannot be taken off again and the caller must stay able to fork.
 */
#include "starved_surroundings.h"

// Built on Linux alone (tests/CMakeLists.txt).
#if defined(__linux__)

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <spawn.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keypress_test {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArchitecture = 0;  // not known here: nothing is refused
#endif

// For the calls an architecture lacks, a system call number no call has.
#if defined(__NR_fork)
constexpr uint32_t kFork = __NR_fork;
#else
constexpr uint32_t kFork = 0xffffffff;
#endif
#if defined(__NR_vfork)
constexpr uint32_t kVfork = __NR_vfork;
#else
constexpr uint32_t kVfork = 0xffffffff;
#endif
#if defined(__NR_clone3)
constexpr uint32_t kClone3 = __NR_clone3;
#else
constexpr uint32_t kClone3 = 0xffffffff;
#endif

// Each jump's targets count the instructions it skips.
const sock_filter kRefuseNewProcesses[] = {
    /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
    /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kClone3, 8, 0),    // to 13
    /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),  // to 6, or 9
    // The flags, clone's first argument: its low word. A clone that shares
    // the memory until an exec (posix_spawn's, vfork's) is a new process.
    /* 6 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    /* 7 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VFORK, 4, 0),  // to 12
    /* 8 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 2, 3),     // to 11, or 12
    /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFork, 2, 0),         // to 12
    /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kVfork, 1, 0),       // to 12
    /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
    /* 13 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
};

bool refuseNewProcesses() {
  // Without this, instruction 1 would match no call, so the filter would allow everything while
  // this reported success.
  if (kArchitecture == 0) return false;
  sock_fprog program = {static_cast<unsigned short>(sizeof kRefuseNewProcesses /
                                                    sizeof kRefuseNewProcesses[0]),
                        const_cast<sock_filter*>(kRefuseNewProcesses)};
  // The first prctl must come first: without no_new_privs, the kernel takes a filter only from a
  // process with CAP_SYS_ADMIN.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Descriptors `from` up to `upTo` less one, each on /dev/null and kept
// across exec.
bool leakDescriptors(int from, int upTo) {
  if (upTo <= from) return true;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  for (int fd = from; fd < upTo; ++fd) {
    // dup2 copies come without close-on-exec. The opened descriptor may itself fall in the range:
    // with `from` 3, `upTo` 6 and 3 free, open returns 3, the loop fills 4 and 5, and 3 only needs
    // its flag cleared below.
    if (fd != null && dup2(null, fd) != fd) return false;
  }
  if (null >= from && null < upTo) return fcntl(null, F_SETFD, 0) == 0;
  close(null);
  return true;
}

}  // namespace

bool starveInChild(const Starvation& starvation, int firstFree) {
  // Comes before the limit, because dup2 fails for a number at or above RLIMIT_NOFILE, while
  // descriptors already open survive its lowering.
  if (!leakDescriptors(firstFree, starvation.openDescriptors)) return false;
  if (starvation.openFiles != RLIM_INFINITY) {
    // The hard limit drops too, so an unprivileged program cannot raise the soft one again.
    const rlimit files = {starvation.openFiles, starvation.openFiles};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  }
  return !starvation.processesRefused || refuseNewProcesses();
}

bool canRefuseNewProcesses(std::string* why) {
  if (kArchitecture == 0) {
    *why = "the test knows no seccomp architecture for this machine";
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    *why = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (child == 0) {
    if (!refuseNewProcesses()) _exit(2);
    // A plain fork reaches the filter's EAGAIN through instruction 8 (no CLONE_VM), posix_spawn
    // through instruction 7 (CLONE_VFORK), so both are tried.
    const pid_t grandchild = fork();
    if (grandchild == 0) _exit(0);
    const bool forkRefused = grandchild < 0 && errno == EAGAIN;
    char program[] = "true";
    char* arguments[] = {program, nullptr};
    pid_t spawned;
    // posix_spawn returns its error instead of setting errno.
    const int spawnError = posix_spawn(&spawned, "/bin/true", nullptr, nullptr, arguments, environ);
    _exit(forkRefused && spawnError == EAGAIN ? 0 : 3);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 2 means the filter could not be installed, 3 that a call was not refused as
  // expected; death by a signal gets the latter's message.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *why = WIFEXITED(status) && WEXITSTATUS(status) == 2
             ? "this kernel refuses a seccomp filter (PR_SET_SECCOMP)"
             : "a seccomp filter here does not refuse fork and posix_spawn with EAGAIN";
  return false;
}

}  // namespace keypress_test

#endif  // __linux__
