// The keyboard layout calls where the platform has no layouts: on Linux,
// and in the build with no event services. There is no layout for the core
// to look the paste key up in, so it keeps key code 9, which every Linux
// backend types as V through the desktop's own keymap (by keysym, not
// position). The input source is never obtained, so nothing here is ever
// released: the Linux chooser's CFRelease only knows the run and its
// events.
#include "platform/event_services.h"

extern "C" {

const CFStringRef kTISPropertyUnicodeKeyLayoutData = nullptr;

TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource(void) {
  return nullptr;
}

void* TISGetInputSourceProperty(TISInputSourceRef, CFStringRef) {
  return nullptr;
}

const UInt8* CFDataGetBytePtr(CFDataRef) { return nullptr; }

UInt8 LMGetKbdType(void) { return 0; }

// No layout: no key types anything.
OSStatus UCKeyTranslate(const UCKeyboardLayout*, UInt16, UInt16, UInt32,
                        UInt32, OptionBits, UInt32*, UniCharCount,
                        UniCharCount* actualStringLength, UniChar[]) {
  if (actualStringLength != nullptr) *actualStringLength = 0;
  return -50;  // paramErr
}

}  // extern "C"
