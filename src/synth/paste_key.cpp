#include "synth/paste_key.h"

namespace keypress {
namespace {

// Where V sits on a US keyboard: also where the system's non-Latin layouts
// read a Command-V through their ASCII-capable layout.
constexpr CGKeyCode kVK_ANSI_V = 9;
constexpr UniChar kPasteCharacter = 'v';
constexpr UInt16 kHighestKeyCode = 127;
// Room for what one key types: a single unit is all that can match, but a
// key that types more must not overrun.
constexpr UniCharCount kTypedRoom = 4;
// UCKeyTranslate's modifier state: the modifier word shifted right by 8.
constexpr UInt32 kCommandHeld = (static_cast<UInt32>(cmdKey) >> 8) & 0xFFu;

// Whether `keyCode` types exactly "v" while Command is held. Each key starts
// with no dead key pending, and a dead key counts as the accent it shows.
bool typesPasteCharacter(const UCKeyboardLayout* layout, UInt32 keyboardType,
                         UInt16 keyCode) {
  UInt32 deadKeyState = 0;
  UniChar typed[kTypedRoom] = {};
  UniCharCount length = 0;
  const OSStatus status = UCKeyTranslate(
      layout, keyCode, kUCKeyActionDown, kCommandHeld, keyboardType,
      kUCKeyTranslateNoDeadKeysMask, &deadKeyState, kTypedRoom, &length, typed);
  return status == 0 && length == 1 && typed[0] == kPasteCharacter;
}

CGKeyCode keyTypingPasteCharacter(const UCKeyboardLayout* layout) {
  const UInt32 keyboardType = LMGetKbdType();
  for (UInt16 keyCode = 0; keyCode <= kHighestKeyCode; ++keyCode) {
    if (typesPasteCharacter(layout, keyboardType, keyCode)) return keyCode;
  }
  return kVK_ANSI_V;
}

}  // namespace

CGKeyCode pasteKeyCode() {
  TISInputSourceRef layoutSource =
      TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
  if (layoutSource == nullptr) return kVK_ANSI_V;
  CGKeyCode keyCode = kVK_ANSI_V;
  // Owned by the input source: valid until it is released, never released
  // here.
  const auto data = static_cast<CFDataRef>(
      TISGetInputSourceProperty(layoutSource, kTISPropertyUnicodeKeyLayoutData));
  const UInt8* bytes = data == nullptr ? nullptr : CFDataGetBytePtr(data);
  if (bytes != nullptr) {
    keyCode = keyTypingPasteCharacter(
        reinterpret_cast<const UCKeyboardLayout*>(bytes));
  }
  CFRelease(layoutSource);
  return keyCode;
}

}  // namespace keypress
