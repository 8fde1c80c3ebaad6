// The platform for systems without event services: permission is never
// granted, so every well-shaped command line ends at the permission gate
// with status 1. The other calls exist only so that the tool links; the
// gate keeps them from ever being reached, and they create nothing.
#include "platform/event_services.h"

namespace keypress {

const char* eventAccessRefusal() {
  return "cannot post events: this build has no event services";
}

const char* eventRunFailure() { return nullptr; }

}  // namespace keypress

extern "C" {

bool CGPreflightPostEventAccess(void) { return false; }

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID) { return nullptr; }

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode, bool) {
  return nullptr;
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef, CGScrollEventUnit,
                                         uint32_t, int32_t, ...) {
  return nullptr;
}

void CGEventSetFlags(CGEventRef, CGEventFlags) {}

void CGEventPost(CGEventTapLocation, CGEventRef) {}

void CFRelease(CFTypeRef) {}

const CFStringRef kTISPropertyUnicodeKeyLayoutData = nullptr;

TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource(void) {
  return nullptr;
}

void* TISGetInputSourceProperty(TISInputSourceRef, CFStringRef) {
  return nullptr;
}

const UInt8* CFDataGetBytePtr(CFDataRef) { return nullptr; }

UInt8 LMGetKbdType(void) { return 0; }

OSStatus UCKeyTranslate(const UCKeyboardLayout*, UInt16, UInt16, UInt32,
                        UInt32, OptionBits, UInt32*, UniCharCount,
                        UniCharCount* actualStringLength, UniChar[]) {
  if (actualStringLength != nullptr) *actualStringLength = 0;
  return -50;  // paramErr
}

}  // extern "C"
