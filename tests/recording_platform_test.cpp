// The stand-in's own policing: if it could not see a double release, a use
// after release or a leak, the ownership checks of the suite would prove
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.h"

namespace {

// Each case runs its misuse on a fresh record and compares the breach text whole. Objects are
// numbered from 1 in order of creation, so in these cases the source is object 1, the first event
// 2 and a second event 3.
TEST(RecordingPlatform, SeesEveryOwnershipBreach) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    // Exact text expected from ownershipBreach(); it is empty for a run with nothing wrong.
    std::string breach;
  };
  const std::vector<Case> cases = {
      {"source released twice",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CFRelease(source);
         CFRelease(source);
       },
       "object 1 released twice"},
      {"event posted after release",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CGEventRef event = CGEventCreateKeyboardEvent(source, 9, true);
         CFRelease(event);
         // The source is still alive here, so the released event, object 2, is the one thing
         // misused.
         CGEventPost(kCGHIDEventTap, event);
         CFRelease(source);
       },
       "object 2 used after release"},
      {"event never released",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         // The returned handle is dropped, so nothing can release the event afterwards. The source
         // is released, which leaves a count of 1.
         CGEventCreateKeyboardEvent(source, 9, true);
         CFRelease(source);
       },
       "1 object(s) never released"},
      {"source released before its events",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CGEventRef event = CGEventCreateKeyboardEvent(source, 9, true);
         // Both objects are released exactly once; only the order is wrong, 1 before 2.
         CFRelease(source);
         CFRelease(event);
       },
       "released in the order 1 2, expected 2 1"},
      {"events released out of order",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CGEventRef down = CGEventCreateKeyboardEvent(source, 9, true);
         CGEventRef up = CGEventCreateKeyboardEvent(source, 9, false);
         // Events must go in order of creation and the source last, hence 2 3 1. Releasing `up`
         // first gives 3 2 1.
         CFRelease(up);
         CFRelease(down);
         CFRelease(source);
       },
       "released in the order 3 2 1, expected 2 3 1"},
      {"null posted",
       [] { CGEventPost(kCGHIDEventTap, nullptr); },
       "a null handle passed in"},
      {"clean run",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CGEventRef event = CGEventCreateKeyboardEvent(source, 9, true);
         CGEventPost(kCGHIDEventTap, event);
         CFRelease(event);
         CFRelease(source);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected ids hold only if numbering starts again for each case, and a breach must not
    // carry over into the next one.
    recording::reset({});
    c.misuse();
    EXPECT_EQ(keypress_test::ownershipBreach(), c.breach);
  }
}

}  // namespace
