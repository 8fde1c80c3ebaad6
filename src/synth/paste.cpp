#include "synth/paste.h"

#include <array>

#include "platform/event_services.h"
#include "synth/event_sequence.h"

namespace keypress {
namespace {

// The platform's virtual key codes of the chord's two keys.
constexpr CGKeyCode kVK_Command = 55;
constexpr CGKeyCode kVK_ANSI_V = 9;

struct ChordStep {
  CGKeyCode keyCode;
  bool keyDown;
  // The Command key-up keeps the flags it was created with: forcing the
  // Command flag onto the release of Command itself would describe a key
  // that is still down.
  bool setsCommandFlag;
};

constexpr std::array<ChordStep, 4> kPasteChord = {{
    {kVK_Command, true, true},
    {kVK_ANSI_V, true, true},
    {kVK_ANSI_V, false, true},
    {kVK_Command, false, false},
}};

}  // namespace

ExitStatus runPaste() {
  CGEventSourceRef source =
      CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
  if (source == nullptr) return ExitStatus::kPlatformFailed;

  std::array<CGEventRef, kPasteChord.size()> events = {};
  bool allCreated = true;
  for (size_t i = 0; i < kPasteChord.size(); ++i) {
    events[i] = CGEventCreateKeyboardEvent(source, kPasteChord[i].keyCode,
                                           kPasteChord[i].keyDown);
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
