/*
 * Parses two amounts, puts them in a single scroll event and passes event and source on to be
 * posted and released.
 */
#include "synth/scroll.h"

#include <optional>

#include "base/diagnostic.h"
#include "platform/event_services.h"
#include "synth/event_sequence.h"
#include "synth/whole_integer.h"

namespace keypress {

ExitStatus runScroll(std::string_view dxText, std::string_view dyText) {
  const std::optional<int32_t> dx = parseWholeInteger(dxText);
  const std::optional<int32_t> dy = parseWholeInteger(dyText);
  // Tests presence, not value: "0" is a valid amount, while "1.5" is refused.
  if (!dx || !dy) {
    writeDiagnosticLine("scroll requires integer dx and dy");
    return ExitStatus::kCommandLineError;
  }

  CGEventSourceRef source =
      CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
  if (source == nullptr) return ExitStatus::kPlatformFailed;

  constexpr uint32_t kWheelCount = 2;  // vertical, then horizontal
  // The vertical amount goes first although dx is the first parameter: for dx 3 and dy -2 the
  // first wheel gets -2 and the second 3.
  CGEventRef event = CGEventCreateScrollWheelEvent(
      source, kCGScrollEventUnitLine, kWheelCount, *dy, *dx);
  if (event == nullptr) {
    return abandonEvents(nullptr, 0, source, "cannot create scroll event");
  }

  return postEventsThenRelease(&event, 1, source);
}

}  // namespace keypress
