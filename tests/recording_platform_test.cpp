// The stand-in's own policing: if it could not see a double release, a use
// after release or a leak, the ownership checks of the suite would prove
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.h"

namespace {

// How translateKeys misuses UCKeyTranslate, if it does.
enum class Lookup {
  kAsThePasteKeyIs,        // a fresh state per key, LMGetKbdType's type
  kWithoutKeyboardType,    // keyboard type 0, LMGetKbdType never asked
  kOneStateForEveryKey,    // dead keys kept, their state carried on
};

// Looks `keys` up in the reported layout with Command held, as `lookup`
// says, then releases the input source (before the lookup when
// `releaseFirst`).
void translateKeys(const std::vector<UInt16>& keys, bool releaseFirst, Lookup lookup) {
  TISInputSourceRef layout = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
  auto data = static_cast<CFDataRef>(
      TISGetInputSourceProperty(layout, kTISPropertyUnicodeKeyLayoutData));
  // The pointer is taken while the input source is still alive, even when `releaseFirst` is set,
  // so in that case the read after release happens inside UCKeyTranslate and not in this call.
  const auto* bytes = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
  const UInt32 keyboardType = lookup == Lookup::kWithoutKeyboardType ? 0 : LMGetKbdType();
  const OptionBits options = lookup == Lookup::kOneStateForEveryKey
                                 ? OptionBits{0}
                                 : static_cast<OptionBits>(kUCKeyTranslateNoDeadKeysMask);
  if (releaseFirst) CFRelease(layout);
  UInt32 deadKeyState = 0;
  for (UInt16 key : keys) {
    // A dead key leaves its state in `deadKeyState`, and the next call would combine with it.
    // Clearing it per key keeps the lookups independent; the kOneStateForEveryKey case skips this,
    // so what key 33 leaves behind reaches key 34.
    if (lookup != Lookup::kOneStateForEveryKey) deadKeyState = 0;
    UniChar typed[4];
    UniCharCount length = 0;
    // The 1 is the Command bit as UCKeyTranslate takes it, cmdKey (0x100) shifted right by 8. The
    // 4 is the capacity of `typed` and must follow its size. Status and output go unread, because
    // the tests judge the recorded call.
    UCKeyTranslate(bytes, key, kUCKeyActionDown, 1, keyboardType, options, &deadKeyState, 4,
                   &length, typed);
  }
  if (!releaseFirst) CFRelease(layout);
}

TEST(RecordingPlatform, SeesEveryOwnershipBreach) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
    std::string breach;
    // Cases that leave this out report the US layout. The dead key case names the AZERTY one, as
    // it needs a key that leaves a state behind.
    const recording::KeyboardLayout* layout = &recording::kUsLayout;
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
         // The source is object 1 and the event object 2. Both are released once and in the right
         // order, which leaves the post as the breach to be found.
         CGEventPost(kCGHIDEventTap, event);
         CFRelease(source);
       },
       "object 2 used after release"},
      {"event never released",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         // The returned handle is dropped on purpose, so the event stays live after the source is
         // released and the count comes to 1.
         CGEventCreateKeyboardEvent(source, 9, true);
         CFRelease(source);
       },
       "1 object(s) never released"},
      {"source released before its events",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CGEventRef event = CGEventCreateKeyboardEvent(source, 9, true);
         // Each object is released exactly once here, so neither the double release check nor the
         // leak count can catch this; the order has to be compared.
         CFRelease(source);
         CFRelease(event);
       },
       "released in the order 1 2, expected 2 1"},
      {"events released out of order",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CGEventRef down = CGEventCreateKeyboardEvent(source, 9, true);
         CGEventRef up = CGEventCreateKeyboardEvent(source, 9, false);
         // Ids follow creation: source 1, `down` 2, `up` 3. Releasing `up` first gives 3 2 1,
         // where events in creation order and then the source would give 2 3 1.
         CFRelease(up);
         CFRelease(down);
         CFRelease(source);
       },
       "released in the order 3 2 1, expected 2 3 1"},
      {"input source never released",
       [] { TISCopyCurrentASCIICapableKeyboardLayoutInputSource(); },
       "1 object(s) never released"},
      {"input source released twice",
       [] {
         TISInputSourceRef layout = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
         CFRelease(layout);
         CFRelease(layout);
       },
       "object 1 released twice"},
      {"key translation data released, which its input source owns",
       [] {
         TISInputSourceRef layout = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
         // The data gets an id of its own, 2, after the input source's 1. The input source is
         // still released below, so the case does not also leak it.
         CFRelease(TISGetInputSourceProperty(layout, kTISPropertyUnicodeKeyLayoutData));
         CFRelease(layout);
       },
       "object 2 released by a caller that does not own it"},
      {"key translation data read once its input source is released",
       [] {
         TISInputSourceRef layout = TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
         auto data = static_cast<CFDataRef>(
             TISGetInputSourceProperty(layout, kTISPropertyUnicodeKeyLayoutData));
         CFRelease(layout);
         CFDataGetBytePtr(data);
       },
       "key translation data 2 read after its input source was released"},
      {"a key translated once the input source is released",
       [] { translateKeys({9}, true, Lookup::kAsThePasteKeyIs); },
       "key translation data 2 read after its input source was released"},
      {"a keyboard type other than LMGetKbdType's",
       [] { translateKeys({9}, false, Lookup::kWithoutKeyboardType); },
       "UCKeyTranslate given keyboard type 0, not LMGetKbdType's"},
      {"a dead key's state carried into the next key",
       [] { translateKeys({33, 34}, false, Lookup::kOneStateForEveryKey); },
       "a dead key's state carried into key 34", &recording::kAzertyLayout},
      {"a clean lookup",
       [] { translateKeys({0, 9}, false, Lookup::kAsThePasteKeyIs); },
       ""},
      {"null posted",
       [] { CGEventPost(kCGHIDEventTap, nullptr); },
       "a null handle passed in"},
      {"clean run",
       [] {
         CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
         CGEventRef event = CGEventCreateKeyboardEvent(source, 9, true);
         // A key pressed and never let go is no ownership breach, so a single key-down is enough
         // for the clean case.
         CGEventPost(kCGHIDEventTap, event);
         CFRelease(event);
         CFRelease(source);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording::Options options;
    options.asciiCapableLayout = c.layout;
    // The reset must come before the misuse: it forgets the previous case's problems and starts
    // ids at 1 again, which the numbers in the expected texts rely on.
    recording::reset(options);
    c.misuse();
    EXPECT_EQ(keypress_test::ownershipBreach(), c.breach);
  }
}

}  // namespace
