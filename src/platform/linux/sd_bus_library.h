// The D-Bus client library (sd-bus, in libsystemd), loaded only by a run
// that reaches the GNOME backend, or a KDE key run whose keymap has more
// than one layout (to ask which is active). Linking it would load it and the five
// libraries behind it (compression, cryptography, capabilities) into every
// run, X runs and usage errors included; so it is opened with dlopen on the
// first use and its few functions are called through this table. The types
// are declared here, as the library's manual describes them: the build needs
// none of its headers.
#pragma once

#include <stdint.h>

namespace keypress {

// The library's own objects, reached only through pointers.
struct SdBus;
struct SdBusMessage;
struct SdBusSlot;

// A D-Bus error as the library fills it: its name and text (null when no
// error), freed with errorFree.
struct SdBusError {
  const char* name;
  const char* message;
  int needFree;
};

// What the library calls with the answer to a call sent without waiting:
// `message` is the reply, or an error (its own, or one the library makes
// when the connection ends before the answer).
using SdBusReplyHandler = int (*)(SdBusMessage* message, void* userdata,
                                  SdBusError* error);

struct SdBusLibrary {
  int (*openUser)(SdBus** bus);
  int (*isReady)(SdBus* bus);
  int (*process)(SdBus* bus, SdBusMessage** message);
  int (*wait)(SdBus* bus, uint64_t timeoutUs);
  int (*setMethodCallTimeout)(SdBus* bus, uint64_t timeoutUs);
  int (*callMethod)(SdBus* bus, const char* destination, const char* path,
                    const char* interface, const char* member,
                    SdBusError* error, SdBusMessage** reply,
                    const char* types, ...);
  int (*messageRead)(SdBusMessage* message, const char* types, ...);
  int (*messageNewMethodCall)(SdBus* bus, SdBusMessage** message,
                              const char* destination, const char* path,
                              const char* interface, const char* member);
  int (*messageAppend)(SdBusMessage* message, const char* types, ...);
  // Sends the call and returns; the handler gets its answer from a later
  // `process`. With a null slot, the library keeps the pending call itself.
  int (*callAsync)(SdBus* bus, SdBusSlot** slot, SdBusMessage* message,
                   SdBusReplyHandler handler, void* userdata,
                   uint64_t timeoutUs);
  // The error an error reply carries, or null for a method return.
  const SdBusError* (*messageGetError)(SdBusMessage* message);
  SdBusMessage* (*messageUnref)(SdBusMessage* message);
  void (*errorFree)(SdBusError* error);
  void (*close)(SdBus* bus);
  SdBus* (*unref)(SdBus* bus);
};

// The library's functions, filled in by loadSdBusLibrary.
extern SdBusLibrary gSdBus;

// Loads the library and fills gSdBus; false when it is not installed (or
// lacks one of the functions, as a library older than
// sd_bus_set_method_call_timeout does). Only the first call loads.
bool loadSdBusLibrary();

}  // namespace keypress
