#include "platform/x11/light_child.h"

#include <errno.h>
#include <linux/sched.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace keypress {
namespace {

// Starts `body(argument)` on `stack` in a child that shares our memory: the
// child's pid, or minus the error number. Where this is not built, -ENOSYS,
// so the caller forks.
long cloneSharingMemory(LightChildBody body, void* argument, void* stack,
                        size_t stackSize) {
#if defined(__x86_64__)
  clone_args args = {};
  args.flags = CLONE_VM;
  args.exit_signal = SIGCHLD;
  args.stack = reinterpret_cast<uintptr_t>(stack);
  args.stack_size = stackSize;
  long result;
  register LightChildBody bodyRegister asm("r12") = body;
  register void* argumentRegister asm("r13") = argument;
  // The child returns from the call on its own stack, with no frame of ours
  // to go back to: it calls the body straight away, which never returns.
  asm volatile(
      "syscall\n\t"
      "testq %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xorl %%ebp, %%ebp\n\t"
      "movq %%r13, %%rdi\n\t"
      "callq *%%r12\n\t"
      "ud2\n"
      "1:"
      : "=a"(result)
      : "0"(long{SYS_clone3}), "D"(&args), "S"(sizeof args),
        "r"(bodyRegister), "r"(argumentRegister)
      : "rcx", "r11", "memory");
  return result;
#else
  (void)body;
  (void)argument;
  (void)stack;
  (void)stackSize;
  return -ENOSYS;
#endif
}

// The child's stack grows down from its top, which the system calls expect
// 16-byte aligned.
size_t alignedSize(void* stack, size_t stackSize) {
  const uintptr_t top = (reinterpret_cast<uintptr_t>(stack) + stackSize) & ~uintptr_t{15};
  return top - reinterpret_cast<uintptr_t>(stack);
}

}  // namespace

long rawSyscall(long number, long a, long b, long c, long d, long e, long f) {
#if defined(__x86_64__)
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
#else
  // Only ever a forked child's: its errno is its own.
  const long result = syscall(number, a, b, c, d, e, f);
  return result == -1 ? -errno : result;
#endif
}

void rawExit(int status) {
  for (;;) rawSyscall(SYS_exit_group, status);
}

pid_t startLightChild(LightChildBody body, void* argument, void* stack,
                      size_t stackSize) {
  // The child starts with every signal blocked, and keeps them so.
  sigset_t every, before;
  sigfillset(&every);
  sigprocmask(SIG_SETMASK, &every, &before);
  long pid = cloneSharingMemory(body, argument, stack, alignedSize(stack, stackSize));
  // Refused (an older kernel, a sandbox's filter, valgrind): a fork, whose
  // body runs on a copy of our memory.
  if (pid < 0) {
    pid = fork();
    if (pid == 0) body(argument);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pid < 0 ? -1 : static_cast<pid_t>(pid);
}

}  // namespace keypress
