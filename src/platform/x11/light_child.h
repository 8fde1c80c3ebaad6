// A child process made for one small job that must outlive the process that
// makes it (the guardian), at a fraction of a fork's cost: fork copies the
// parent's page tables, which in a virtual machine took 1.5 ms, most of an
// X run's start-up; a child that shares the parent's memory took 0.07 ms.
//
// Sharing memory binds the child's body: it runs on a stack of its own
// (`stack`), never calls the C library (whose errno and other per-thread
// state are the parent's, still in use), only the raw system calls below,
// and touches no memory the parent may write. Not even once the parent has
// died may it use the heap: a parent killed inside the allocator leaves its
// lock taken, in memory the child shares. Everything else is the
// child's own, as after a fork: descriptors, signal handlers, session. Every
// signal is blocked in the child from its first instruction, so that none
// of the parent's handlers ever runs on the parent's memory from the child.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace keypress {

// The body of a light child: never returns (it ends with rawExit).
using LightChildBody = void (*)(void* argument);

// Starts `body(argument)` in a child process that shares the caller's
// memory, where the system allows it (on x86-64 Linux, outside tools that
// cannot follow such a child, such as valgrind), and by fork otherwise.
// `stack` is the child's, and stays unused by the caller from now on;
// `argument` must stay unchanged for as long as the child may read it.
// Returns the child's pid, or -1 when no child could be made.
pid_t startLightChild(LightChildBody body, void* argument, void* stack,
                      size_t stackSize);

// A system call that touches no per-thread state of the C library: the
// result, or minus the error number.
long rawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0,
                long e = 0, long f = 0);

// Ends the child.
[[noreturn]] void rawExit(int status);

}  // namespace keypress
