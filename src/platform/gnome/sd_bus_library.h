// The D-Bus client library (sd-bus, in libsystemd), loaded only by a run
// that reaches the GNOME backend. Linking it would load it and the five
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

// A D-Bus error as the library fills it: its name and text (null when no
// error), freed with errorFree.
struct SdBusError {
  const char* name;
  const char* message;
  int needFree;
};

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
  SdBusMessage* (*messageUnref)(SdBusMessage* message);
  void (*errorFree)(SdBusError* error);
  void (*close)(SdBus* bus);
  SdBus* (*unref)(SdBus* bus);
};

// The library's functions, filled in by loadSdBusLibrary.
extern SdBusLibrary gSdBus;

// Loads the library and fills gSdBus; false when it is not installed (or
// lacks one of the functions: sd_bus_set_method_call_timeout is systemd 240,
// 2018, and later). Only the first call loads.
bool loadSdBusLibrary();

}  // namespace keypress
