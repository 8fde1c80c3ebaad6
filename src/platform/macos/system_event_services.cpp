// On macOS the event services and the keyboard layouts are the system's
// own: the build links the ApplicationServices umbrella framework (which
// brings CoreGraphics), Carbon (HIToolbox's text input sources),
// CoreServices (UCKeyTranslate) and CoreFoundation. There is nothing to
// implement here; this file only gives the executable target a source of
// its own.
#include "platform/event_services.h"
