/*
 * Turns the recorder's log of a run into verdicts: an empty string for a pass, otherwise text
 * saying what went wrong. Both checks read the log through recordedCalls; ownershipBreach picks
 * the ids out of it and leaves the comparison to releaseOrderBreach, which works on its arguments
 * alone. The log lasts until the next reset, so a run has to be judged before another is set up.
 */
#include "recording_checks.h"

namespace keypress_test {

std::vector<recording::Call> recordedCalls() {
  std::vector<recording::Call> calls;
  for (size_t i = 0; i < recording::callCount(); ++i) calls.push_back(recording::call(i));
  return calls;
}

std::vector<recording::Call> recordedCalls(recording::CallKind kind) {
  std::vector<recording::Call> calls;
  for (const recording::Call& c : recordedCalls()) {
    if (c.kind == kind) calls.push_back(c);
  }
  return calls;
}

std::string releaseOrderBreach(const std::vector<long long>& inputSources,
                               const std::vector<long long>& events, long long source,
                               const std::vector<long long>& released) {
  // Input source 1, events 4 and 5 and source 3 give the expected order 1 4 5 3.
  std::vector<long long> expected = inputSources;
  expected.insert(expected.end(), events.begin(), events.end());
  if (source != 0) expected.push_back(source);
  if (released == expected) return "";
  std::string text = "released in the order";
  for (long long id : released) text += " " + std::to_string(id);
  text += ", expected";
  for (long long id : expected) text += " " + std::to_string(id);
  return text;
}

std::string ownershipBreach() {
  using recording::CallKind;
  // Problems go first: after a bad handle the id lists below would report a symptom, not the
  // cause.
  if (recording::problemCount() > 0) return recording::problem(0);
  if (recording::liveObjectCount() > 0) {
    return std::to_string(recording::liveObjectCount()) + " object(s) never released";
  }
  std::vector<long long> inputSources;  // in order of creation
  std::vector<long long> events;
  long long source = 0;
  for (const recording::Call& c : recordedCalls()) {
    // A failed creation is logged with id 0; nothing was handed out, so no release is expected.
    if (c.objectId == 0) continue;
    if (c.kind == CallKind::kSourceCreate) source = c.objectId;
    if (c.kind == CallKind::kInputSourceCopy) inputSources.push_back(c.objectId);
    if (c.kind == CallKind::kKeyboardEventCreate || c.kind == CallKind::kScrollEventCreate) {
      events.push_back(c.objectId);
    }
  }
  std::vector<long long> released;
  for (const recording::Call& c : recordedCalls(CallKind::kRelease)) released.push_back(c.objectId);
  return releaseOrderBreach(inputSources, events, source, released);
}

std::string beyondThePermissionBreach() {
  const std::vector<recording::Call> calls = recordedCalls();
  if (calls.size() == 1 && calls[0].kind == recording::CallKind::kPreflight) return "";
  std::string text = "the calls were not the permission query alone:";
  for (const recording::Call& c : calls) text += std::string(" ") + recording::callKindName(c.kind);
  return text;
}

}  // namespace keypress_test
