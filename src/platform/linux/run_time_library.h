// Libraries a backend opens with dlopen, in the runs that reach it alone:
// linking them would cost every run (X runs and usage errors included) the
// loading and relocation of libraries it never calls.
#pragma once

#include <dlfcn.h>

namespace keypress {

// Whether a library was opened, once per run, at its first use. (Only the
// flags are kept here: pointers in static data would be relocated at every
// start of the tool.)
struct RunTimeLibrary {
  bool tried;
  bool loaded;
};

// Looks `name` up in the opened library `handle`.
template <typename Function>
bool resolveFunction(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

// Opens the library of run-time name `name` (as installed with the library
// itself, not only with its development files) on the first call, and looks
// up every function the backend calls with `resolveAll` (false when one is
// missing); whether the run can use it. Never closed: the process ends soon
// after, and a library that registered anything as it loaded must not be
// unloaded under it.
inline bool loadRunTimeLibrary(RunTimeLibrary* library, const char* name,
                               bool (*resolveAll)(void* handle)) {
  if (!library->tried) {
    library->tried = true;
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    library->loaded = handle != nullptr && resolveAll(handle);
  }
  return library->loaded;
}

}  // namespace keypress
