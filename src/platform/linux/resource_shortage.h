// The lines of a run that could not have what the system hands a process:
// a descriptor, a process of its own, memory. Each names that cause, so
// that a caller at its limits (a low `ulimit -n`, descriptors leaked into
// the run, `ulimit -u`) learns what to change, and is not sent looking at
// a file or a display that is fine.
#pragma once

namespace keypress {

// No descriptor could be had for a file or a connection the run needs.
extern const char kTooManyOpenFiles[];

// Whether `error` (an errno value) says no descriptor is left: the
// process's limit (EMFILE) or the system's (ENFILE).
bool isDescriptorShortage(int error);

// Whether the process cannot have one more descriptor now: asked once a
// connection has failed in a way that does not say why (a descriptor it
// was sent and the kernel dropped, for want of room for it).
bool noDescriptorLeft();

// kTooManyOpenFiles when `error` is a descriptor shortage, else
// `otherwise`: the line of an open, a socket or a connect that failed.
const char* lineForFailedOpen(int error, const char* otherwise);

// The line of a run that needs a guardian (guardian_notes.h) and could not
// start one, naming why from `error`, the errno of the pipe or the fork
// that failed: too many open files, no more processes allowed, not enough
// memory.
const char* noGuardianLine(int error);

}  // namespace keypress
