#include "synth/paste.h"

#include <array>

#include "platform/event_services.h"
#include "synth/event_sequence.h"
#include "synth/paste_key.h"

namespace keypress {
namespace {

// The platform's virtual key code of the Command key. The V key's depends
// on the layout (pasteKeyCode).
constexpr CGKeyCode kVK_Command = 55;

enum class ChordKey { kCommand, kV };

struct ChordStep {
  ChordKey key;
  bool keyDown;
  // The Command key-up keeps the flags it was created with: forcing the
  // Command flag onto the release of Command itself would describe a key
  // that is still down.
  bool setsCommandFlag;
};

constexpr std::array<ChordStep, 4> kPasteChord = {{
    {ChordKey::kCommand, true, true},
    {ChordKey::kV, true, true},
    {ChordKey::kV, false, true},
    {ChordKey::kCommand, false, false},
}};

}  // namespace

ExitStatus runPaste() {
  CGEventSourceRef source =
      CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
  if (source == nullptr) return ExitStatus::kPlatformFailed;
  const CGKeyCode vKey = pasteKeyCode();

  std::array<CGEventRef, kPasteChord.size()> events = {};
  bool allCreated = true;
  for (size_t i = 0; i < kPasteChord.size(); ++i) {
    const CGKeyCode keyCode =
        kPasteChord[i].key == ChordKey::kCommand ? kVK_Command : vKey;
    events[i] =
        CGEventCreateKeyboardEvent(source, keyCode, kPasteChord[i].keyDown);
    allCreated = allCreated && events[i] != nullptr;
  }
  if (!allCreated) {
    return abandonEvents(events.data(), events.size(), source,
                         "cannot create paste shortcut");
  }

  for (size_t i = 0; i < kPasteChord.size(); ++i) {
    if (kPasteChord[i].setsCommandFlag) {
      CGEventSetFlags(events[i], kCGEventFlagMaskCommand);
    }
  }
  return postEventsThenRelease(events.data(), events.size(), source);
}

}  // namespace keypress
