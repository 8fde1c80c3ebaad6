// A run started by a caller at the edge of what the system gives a process
// (Starvation in child_process.h): few descriptors left, or none; no new
// process allowed. Linux only.
//
// No new process is had through a seccomp filter rather than RLIMIT_NPROC:
// root (as the suites run in CI) is never held to RLIMIT_NPROC, and running
// the tool as another user would keep it out of the session's runtime
// directory and Wayland socket. The filter fails what makes a process
// (fork, vfork, clone without CLONE_VM, and clone with CLONE_VFORK, as
// posix_spawn makes one) with EAGAIN, the error fork meets at
// RLIMIT_NPROC; clone3 fails with ENOSYS, which makes the C library fall
// back on clone; threads and the sanitizers' helpers (clone with CLONE_VM
// and no CLONE_VFORK) are left alone.
#pragma once

#include <string>

#include "child_process.h"

namespace keypress_test {

// In the child, between fork and exec (async-signal-safe calls only): the
// leaked descriptors from `firstFree` up, the limit, then the filter.
// False when a part cannot be set up.
bool starveInChild(const Starvation& starvation, int firstFree);

// Whether this kernel lets a process refuse itself new processes so, tried
// in a child of its own; false, saying why, when it does not.
bool canRefuseNewProcesses(std::string* why);

}  // namespace keypress_test
