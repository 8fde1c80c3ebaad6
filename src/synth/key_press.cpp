/*
 * Turns a key name and a modifier list into a down and an up event made from one source, then
 * hands all three to postEventsThenRelease, or to abandonEvents when either event is missing.
 */
#include "synth/key_press.h"

#include <array>
#include <optional>

#include "base/diagnostic.h"
#include "platform/event_services.h"
#include "synth/event_sequence.h"
#include "synth/key_map.h"
#include "synth/modifier_list.h"

namespace keypress {

ExitStatus runKeyPress(std::string_view keyName,
                       std::string_view modifierList) {
  const std::optional<CGKeyCode> keyCode = findKeyCode(keyName);
  // Tests presence, not value: "a" has code 0 and must pass.
  if (!keyCode) {
    writeDiagnosticLine("unknown key: ", keyName);
    return ExitStatus::kCommandLineError;
  }

  CGEventSourceRef source =
      CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
  if (source == nullptr) return ExitStatus::kPlatformFailed;

  const std::array<CGEventRef, 2> events = {
      CGEventCreateKeyboardEvent(source, *keyCode, true),
      CGEventCreateKeyboardEvent(source, *keyCode, false),
  };
  if (events[0] == nullptr || events[1] == nullptr) {
    return abandonEvents(events.data(), events.size(), source,
                         "cannot create key event");
  }

  // Parsing cannot fail, so no error path is needed once the events exist. "cmd,shift" puts both
  // flag bits on the down and the up alike.
  const CGEventFlags mask = parseModifierList(modifierList);
  for (CGEventRef event : events) CGEventSetFlags(event, mask);
  return postEventsThenRelease(events.data(), events.size(), source);
}

}  // namespace keypress
