// Where the event services come from. The actions call the platform by its
// own names and types; this header is the only place that knows whether those
// names belong to the system or to us.
//
// On macOS they are the system's Quartz event services and CoreFoundation,
// reached through the ApplicationServices umbrella framework, and the keyboard
// layouts (the text input sources and UCKeyTranslate), reached through the
// Carbon umbrella framework. Elsewhere the same names, types and constant
// values are declared here, with C linkage and the platform's parameter
// order, and the build supplies an implementation under src/platform/ (or,
// for the tests, a recording stand-in).
#pragma once

#if defined(__APPLE__)

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>

namespace keypress {

// The line the tool writes when the permission query answers no: the grant
// that is missing, named the way the user finds it in the system's settings.
inline const char* eventAccessRefusal() {
  return "macOS Accessibility permission is not active";
}

// The system's event services never fail a run once they have granted it:
// a post returns nothing, and a source that was made posts.
inline const char* eventRunFailure() { return nullptr; }

}  // namespace keypress

#else

#include <stdint.h>

extern "C" {

// Opaque objects, released with CFRelease.
typedef const void* CFTypeRef;
typedef struct KeypressEventSource* CGEventSourceRef;
typedef struct KeypressEvent* CGEventRef;

// A virtual key code: a key position, not a character.
typedef uint16_t CGKeyCode;

// The modifier mask an event carries. Only these four bits are ever set.
typedef uint64_t CGEventFlags;
enum : CGEventFlags {
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
};

// Which key state a new source starts from: the combined state of the whole
// session, so that events look like the user's own.
enum CGEventSourceStateID : int32_t {
  kCGEventSourceStateCombinedSessionState = 0,
};

// Where a posted event enters: the point at which hardware input enters.
enum CGEventTapLocation : uint32_t {
  kCGHIDEventTap = 0,
};

enum CGScrollEventUnit : uint32_t {
  kCGScrollEventUnitLine = 1,
};

// True when this process may post events. Only asks: never prompts.
bool CGPreflightPostEventAccess(void);

// A new event source, or null.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);

// A new key-down (`keyDown` true) or key-up event, or null.
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source,
                                      CGKeyCode virtualKey, bool keyDown);

// A new scroll-wheel event, or null. The first wheel is vertical; the others
// follow as variadic 32-bit signed amounts, `wheelCount` wheels in all.
CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source,
                                         CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1,
                                         ...);

// The event's modifier flags become exactly `flags`.
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);

// Hands the event to the session; events arrive in posting order.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

// Releases one reference to a platform object.
void CFRelease(CFTypeRef object);

// Keyboard layouts: which key code types which character in the user's
// layout, as apps read it.

typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef int32_t OSStatus;  // 0: no error
typedef uint32_t OptionBits;
typedef uint16_t UniChar;  // one UTF-16 unit
typedef unsigned long UniCharCount;

typedef const struct KeypressString* CFStringRef;
typedef const struct KeypressData* CFDataRef;
typedef struct KeypressInputSource* TISInputSourceRef;
// A layout's key translation data. Only UCKeyTranslate reads it.
typedef struct UCKeyboardLayout UCKeyboardLayout;

// What a key does for UCKeyTranslate: pressed.
enum : UInt16 {
  kUCKeyActionDown = 0,
};

// Translates a dead key as the character it shows, keeping no state.
enum : OptionBits {
  kUCKeyTranslateNoDeadKeysMask = 1,
};

// The Command bit of the classic modifier word. UCKeyTranslate takes that
// word shifted right by 8, masked to 8 bits.
enum : UInt32 {
  cmdKey = 0x0100,
};

// The ASCII-capable keyboard layout most recently used: the one through
// which the system reads Command shortcuts, whatever the active layout. The
// caller owns it and releases it with CFRelease. May be null.
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource(void);

// A property of an input source, or null. With
// kTISPropertyUnicodeKeyLayoutData: a CFDataRef holding the layout's key
// translation data, owned by the input source (never released by the
// caller, valid while the source is).
void* TISGetInputSourceProperty(TISInputSourceRef inputSource,
                                CFStringRef propertyKey);
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;

// The bytes a data object holds, owned by it.
const UInt8* CFDataGetBytePtr(CFDataRef data);

// The type of the physical keyboard, for UCKeyTranslate.
UInt8 LMGetKbdType(void);

// What `virtualKeyCode` types in `layout` under `modifierKeyState` (the
// modifier word >> 8, & 0xFF): up to `maxStringLength` UTF-16 units into
// `unicodeString`, their number into `*actualStringLength`. A dead key
// leaves its state in `*deadKeyState` (0 before a key) unless
// `keyTranslateOptions` has kUCKeyTranslateNoDeadKeysMask. Returns 0 on
// success.
OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, UInt16 virtualKeyCode,
                        UInt16 keyAction, UInt32 modifierKeyState,
                        UInt32 keyboardType, OptionBits keyTranslateOptions,
                        UInt32* deadKeyState, UniCharCount maxStringLength,
                        UniCharCount* actualStringLength,
                        UniChar unicodeString[]);

}  // extern "C"

namespace keypress {

// The line the tool writes when the permission query answers no. There is no
// grant to name here: the platform the build linked says why it cannot post
// (no display, a display that cannot be reached, a server that lacks what
// posting needs, a build without event services). Valid after
// CGPreflightPostEventAccess has answered no; a constant text, never null.
const char* eventAccessRefusal();

// The line saying why the run failed after the permission was granted (the
// display stopped answering, the connection was lost), or null when
// everything posted reached the session. A post returns nothing, so the tool
// asks once the source is released: by then the platform has let go of
// whatever the run held, as far as the session still listens. A constant
// text, never freed.
const char* eventRunFailure();

}  // namespace keypress

#endif
