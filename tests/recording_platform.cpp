/*
 * Answers the event, input source and Core Foundation calls inside the process, writing down what
 * was asked instead of acting on it. An entry point configures itself on first use, takes a record
 * from recordCall, checks the handles it was given, fills the record and hands it to finish for
 * the trace. Handles are addresses of slots in an object table, which is how misuse is recognised;
 * it is noted as problem text and the run goes on. All of this lives in one global State without a
 * lock, so calls must not overlap between threads. A harness calls reset before a run and reads
 * the calls and problems after it.
 */
#include "recording_platform.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace recording {
namespace {

// The tables have fixed sizes so that recording allocates nothing and slots never move, which
// matters because their addresses are the handles. Filling the call or object table is itself
// reported as a problem.
constexpr size_t kMaxCalls = 256;
constexpr size_t kMaxObjects = 64;
constexpr size_t kMaxProblems = 16;
constexpr size_t kProblemLength = 96;

// One slot of the object table. Its id is its index plus one, leaving 0 free to mean no object.
// Slots are not reused after a release, so a stale handle still finds its own slot and the
// released mark in it.
struct Object {
  ObjectKind kind;
  bool released;
  bool flagsSetByCaller;
  CGEventFlags flags;
  CGKeyCode keyCode;
  bool keyDown;
  // An input source: its layout. Key translation data: its layout too, and
  // the input source that owns it. The address of `layout` is the data's
  // bytes.
  const KeyboardLayout* layout;
  int ownerId;
};

// Everything one run leaves behind. Anything that must start afresh for the next run belongs here,
// since reset clears it by assigning an empty State.
struct State {
  bool configured;
  Options options;
  Call calls[kMaxCalls];
  size_t callCount;
  Object objects[kMaxObjects];
  size_t objectCount;
  // Counts the event creations asked for, keyboard and scroll together, including those made to
  // fail.
  uint32_t eventCreations;
  char problems[kMaxProblems][kProblemLength];
  size_t problemCount;
  uint32_t posts;
  bool keyboardTypeAsked;
  bool runFailed;
  bool sourceReleased;
  // The platform's own descriptor, both ends, while open.
  bool connectionOpen;
  int connection[2];
};

State gState;

// What kTISPropertyUnicodeKeyLayoutData points at: a key of the stand-in's
// own, told apart from any other by its address.
const char kKeyTranslationKey[] = "TISPropertyUnicodeKeyLayoutData";

// UCKeyTranslate's action for a key's label, which the stand-in answers as
// a press.
constexpr UInt16 kKeyActionDisplay = 3;

// Options given through reset win: reset marks the state configured, so the environment is not
// read after it.
void ensureConfigured() {
  if (!gState.configured) configureFromEnvironment();
}

// The monotonic clock is used so that a change of the wall clock cannot distort the gaps between
// posts. Seconds are widened before the multiplication, which needs 64 bits.
int64_t monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Writes straight to the descriptor, without a stdio buffer, so lines already traced survive a run
// that a signal ends. A short write is continued from where it stopped; a failed one gives up on
// the line and lets the run go on.
void writeTraceLine(const char* line) {
  if (gState.options.traceFd < 0) return;
  size_t left = strlen(line);
  while (left > 0) {
    const ssize_t written = write(gState.options.traceFd, line, left);
    if (written <= 0) return;
    line += written;
    left -= static_cast<size_t>(written);
  }
}

// The trace gets the text even when the problem table is full and the entry is dropped from it.
void addProblemText(const char* text) {
  if (gState.problemCount < kMaxProblems) {
    snprintf(gState.problems[gState.problemCount++], kProblemLength, "%s", text);
  }
  // The extra 16 bytes hold the prefix and the newline: 8 + 95 + 1 characters and the terminator
  // make 105 of the 112 available.
  char line[kProblemLength + 16];
  snprintf(line, sizeof line, "problem %s\n", text);
  writeTraceLine(line);
}

// The format takes at most one int. Callers whose text has no conversion pass 0, which
// printf-style formatting ignores.
void addProblem(const char* format, int id) {
  char text[kProblemLength];
  snprintf(text, sizeof text, format, id);
  addProblemText(text);
}

// Counts, as a problem, the bytes that landed on either end of the
// platform's descriptor since the last look, and takes them off it.
void checkConnection() {
  if (!gState.connectionOpen) return;
  long landed = 0;
  // The two descriptors are a socket pair, so bytes written to one end are read from the other;
  // both have to be drained to catch a write to either.
  for (int end : gState.connection) {
    pollfd entry = {end, POLLIN, 0};
    char buffer[4096];
    // The zero timeout keeps this from blocking when nothing has landed, as a bare read would.
    while (poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0) {
      const ssize_t n = read(end, buffer, sizeof buffer);
      // A descriptor at end of file or in error can stay readable, so without this exit the loop
      // would not end.
      if (n <= 0) break;
      landed += n;
    }
  }
  if (landed > 0) {
    addProblem("%d bytes written onto the platform's connection",
               static_cast<int>(landed));
  }
}

// Gives both numbers back so that the next run's connection can land on them again. Bytes not yet
// looked at are lost with it, so problemCount has to be asked before the next reset.
void closeConnection() {
  if (!gState.connectionOpen) return;
  close(gState.connection[0]);
  close(gState.connection[1]);
  gState.connectionOpen = false;
}

// Opens the platform's descriptor, as a backend's permission query opens
// its connection: on the lowest free numbers.
void openConnection() {
  if (gState.connectionOpen) return;
  gState.connectionOpen =
      socketpair(AF_UNIX, SOCK_STREAM, 0, gState.connection) == 0;
  // Kept outside State because exit handlers last for the whole process: reset must not cause a
  // second registration. The handler covers a run in which nobody asks for problemCount; what it
  // finds still reaches the trace.
  static bool checkedAtExit = false;
  if (!checkedAtExit) {
    checkedAtExit = true;
    atexit(checkConnection);
  }
}

// Carries out what the options schedule for a given post. Posts are numbered from 0, so
// failRunAfterPost = 0 means the first one, and a post with a bad handle counts too. The failure
// is marked before the signal and the wait, so it holds even if the signal interrupts the run
// there.
void afterPost() {
  const uint32_t post = gState.posts++;
  if (gState.options.failRunAfterPost >= 0 &&
      post == static_cast<uint32_t>(gState.options.failRunAfterPost)) {
    gState.runFailed = true;
  }
  if (gState.options.signalNumber != 0 && post == gState.options.signalAtPost) {
    kill(getpid(), gState.options.signalNumber);
  }
  if (gState.options.waitAfterPost >= 0 &&
      post == static_cast<uint32_t>(gState.options.waitAfterPost)) {
    char byte;
    // Holds the run until a byte or end of file arrives on standard input. A signal whose handler
    // returns makes read fail with EINTR, and the wait then resumes.
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

// Writes the call's line when there is a trace: only then is it formatted,
// so that an untraced run pays nothing for it.
void traceCall(const Call& c) {
  if (gState.options.traceFd < 0) return;
  char line[192];
  const unsigned long long flags = c.flags;
  // A new kind needs a case here: the buffer starts uninitialised and is written out after the
  // switch.
  switch (c.kind) {
    case CallKind::kPreflight:
      snprintf(line, sizeof line, "preflight granted=%d\n", c.granted);
      break;
    case CallKind::kSourceCreate:
      snprintf(line, sizeof line, "source id=%d state=%d\n", c.objectId,
               static_cast<int>(c.sourceState));
      break;
    case CallKind::kKeyboardEventCreate:
      snprintf(line, sizeof line, "keyboard id=%d source=%d key=%u down=%d\n",
               c.objectId, c.sourceId, c.keyCode, c.keyDown);
      break;
    case CallKind::kScrollEventCreate:
      snprintf(line, sizeof line,
               "scroll id=%d source=%d unit=%u wheels=%u vertical=%d "
               "horizontal=%d\n",
               c.objectId, c.sourceId, static_cast<unsigned>(c.scrollUnit),
               c.wheelCount, c.verticalLines, c.horizontalLines);
      break;
    case CallKind::kSetFlags:
      snprintf(line, sizeof line, "setflags id=%d flags=%#llx\n", c.objectId,
               flags);
      break;
    case CallKind::kPost:
      snprintf(line, sizeof line,
               "post id=%d tap=%u key=%u down=%d flags=%#llx explicit=%d "
               "t=%lld\n",
               c.objectId, static_cast<unsigned>(c.tap), c.keyCode, c.keyDown,
               flags, c.flagsSetByCaller,
               static_cast<long long>(c.monotonicNs));
      break;
    case CallKind::kRelease:
      snprintf(line, sizeof line, "release id=%d\n", c.objectId);
      break;
    case CallKind::kInputSourceCopy:
      snprintf(line, sizeof line, "inputsource id=%d\n", c.objectId);
      break;
    case CallKind::kInputSourceProperty:
      snprintf(line, sizeof line, "property source=%d keytranslation=%d id=%d\n",
               c.inputSourceId, c.askedForKeyTranslation, c.objectId);
      break;
    case CallKind::kDataBytes:
      snprintf(line, sizeof line, "bytes id=%d\n", c.objectId);
      break;
    case CallKind::kKeyboardType:
      snprintf(line, sizeof line, "kbdtype type=%u\n", c.keyboardType);
      break;
    case CallKind::kKeyTranslate:
      snprintf(line, sizeof line,
               "translate data=%d key=%u action=%u state=%u type=%u options=%u "
               "dead=%u max=%lu length=%lu unit=%#x status=%d\n",
               c.objectId, c.keyCode, c.keyAction, c.modifierKeyState,
               c.keyboardType, c.translateOptions, c.deadKeyStateBefore,
               c.maxLength, c.typedLength, static_cast<unsigned>(c.typed),
               static_cast<int>(c.status));
      break;
  }
  writeTraceLine(line);
}

// Returns the record for the caller to fill in place. When the table is full it returns a shared
// scratch record instead, so callers need no check; call 257 is thus answered as usual but is
// missing from callCount and leaves a problem.
Call& recordCall(CallKind kind) {
  static Call overflow;
  if (gState.callCount == kMaxCalls) {
    addProblem("more than %d calls recorded", static_cast<int>(kMaxCalls));
    overflow = Call{};
    return overflow;
  }
  Call& c = gState.calls[gState.callCount++];
  c = Call{};
  c.kind = kind;
  return c;
}

// The id of a live object of ours behind `handle`, or 0 after recording
// what is wrong with it.
int checkedId(const void* handle) {
  const auto* object = static_cast<const Object*>(handle);
  if (object == nullptr) {
    addProblem("a null handle passed in", 0);
    return 0;
  }
  // The address is compared with the used part of the table before anything is read through it, so
  // a foreign pointer is reported without being dereferenced.
  if (object < gState.objects || object >= gState.objects + gState.objectCount) {
    addProblem("a handle not created here", 0);
    return 0;
  }
  // The first slot has id 1, the second id 2; objectOf undoes this.
  const int id = static_cast<int>(object - gState.objects) + 1;
  if (object->released) {
    addProblem("object %d used after release", id);
    return 0;
  }
  return id;
}

// Id 0 becomes null, so an entry point can return objectOf(c.objectId) for success and failure
// alike.
Object* objectOf(int id) { return id > 0 ? &gState.objects[id - 1] : nullptr; }

// A new object, or 0 when the table is full.
int createObject(ObjectKind kind) {
  if (gState.objectCount == kMaxObjects) {
    addProblem("more than %d objects created", static_cast<int>(kMaxObjects));
    return 0;
  }
  Object& object = gState.objects[gState.objectCount++];
  object = Object{};
  object.kind = kind;
  // Events start with the modifiers held on the keyboard, and a post shows these flags unless
  // CGEventSetFlags replaced them.
  object.flags = gState.options.heldModifierFlags;
  return static_cast<int>(gState.objectCount);
}

// Bit n of the mask fails creation n, counted from 0: a mask of 5 fails the first and third. The
// test for 32 comes first because shifting a 32-bit value by its full width is undefined.
bool nextEventCreationFails() {
  const uint32_t index = gState.eventCreations++;
  return index < 32 && (gState.options.failedEventCreations >> index & 1u);
}

// The source an event is made from: checked, and recorded on the call.
bool acceptSource(Call& c, CGEventSourceRef source) {
  c.sourceId = checkedId(source);
  return c.sourceId != 0 && objectOf(c.sourceId)->kind == ObjectKind::kSource;
}

// To be called once the record is complete, since the trace line is formatted from it at that
// moment.
void finish(const Call& c) { traceCall(c); }

// The live input source of ours behind `handle` (checked as checkedId
// does), or null.
Object* inputSourceOf(const void* handle) {
  const int id = checkedId(handle);
  Object* object = objectOf(id);
  // A null here has already been reported by checkedId, so it is passed on without a second
  // problem.
  if (object == nullptr || object->kind == ObjectKind::kInputSource) return object;
  addProblem("object %d is not an input source", id);
  return nullptr;
}

// The key translation data of the input source `ownerId`, made the first
// time it is asked for (the platform hands out the same object each time).
int keyTranslationDataOf(int ownerId) {
  // Reusing the slot makes repeated lookups return the same pointer and keeps them from filling
  // the object table.
  for (size_t i = 0; i < gState.objectCount; ++i) {
    if (gState.objects[i].kind == ObjectKind::kKeyTranslationData &&
        gState.objects[i].ownerId == ownerId) {
      return static_cast<int>(i) + 1;
    }
  }
  const int id = createObject(ObjectKind::kKeyTranslationData);
  if (Object* data = objectOf(id)) {
    data->ownerId = ownerId;
    data->layout = objectOf(ownerId)->layout;
  }
  return id;
}

// The key translation data whose bytes `bytes` are, or 0 after recording
// what is wrong with them.
int dataOfBytes(const void* bytes) {
  for (size_t i = 0; i < gState.objectCount; ++i) {
    const Object& object = gState.objects[i];
    if (object.kind != ObjectKind::kKeyTranslationData ||
        static_cast<const void*>(&object.layout) != bytes) {
      continue;
    }
    const int id = static_cast<int>(i) + 1;
    // The data lives only as long as its input source, so the owner's mark decides.
    if (objectOf(object.ownerId)->released) {
      addProblem("key translation data %d read after its input source was released", id);
      return 0;
    }
    return id;
  }
  addProblem("key translation data not from CFDataGetBytePtr", 0);
  return 0;
}

// What `key` types in `layout` in the state `modifierKeyState` asks for:
// its unit, or 0 for nothing; false for a state the layout does not
// describe (any modifier but Command).
bool unitTyped(const KeyboardLayout& layout, UInt16 key, UInt32 modifierKeyState,
               char16_t* unit) {
  // Bit 0 is Command, so states 0 and 1 are answered and a state of 2 or 3 is refused.
  if ((modifierKeyState & ~UInt32{1}) != 0) return false;
  const char16_t* text = modifierKeyState != 0 ? layout.command : layout.normal;
  *unit = 0;
  // Walks to the key instead of indexing, because the text's length is not stored: in the US
  // layout key 9 gives v, while key 200 meets the terminator first and leaves 0.
  for (UInt16 at = 0; text[at] != 0; ++at) {
    if (at == key) {
      *unit = text[at];
      break;
    }
  }
  return true;
}

bool isDeadKey(const KeyboardLayout& layout, char16_t unit) {
  for (const char16_t* dead = layout.deadKeys; *dead != 0; ++dead) {
    if (*dead == unit) return true;
  }
  return false;
}

// Base 0 accepts decimal, octal and 0x forms. Unset and zero look the same here, so settings for
// which 0 has a meaning of its own test getenv first.
uint64_t environmentNumber(const char* name) {
  const char* text = getenv(name);
  return text == nullptr ? 0 : strtoull(text, nullptr, 0);
}

}  // namespace

// Starts a new run. The connection is closed before the state is cleared, because its descriptors
// are stored there and would be lost. References and strings obtained from the record earlier no
// longer describe the old run.
void reset(const Options& options) {
  closeConnection();
  gState = State{};
  gState.options = options;
  gState.configured = true;
}

void configureFromEnvironment() {
  Options options;
  const char* permission = getenv("KEYPRESS_RECORDING_PERMISSION");
  // Only the exact word denied refuses permission; an unset variable or another value grants it.
  options.permissionGranted =
      permission == nullptr || strcmp(permission, "denied") != 0;
  options.failSource = environmentNumber("KEYPRESS_RECORDING_FAIL_SOURCE") != 0;
  options.failedEventCreations = static_cast<uint32_t>(
      environmentNumber("KEYPRESS_RECORDING_FAIL_EVENTS"));
  options.heldModifierFlags = environmentNumber("KEYPRESS_RECORDING_HELD_FLAGS");
  // Presence is tested because 0 is a valid descriptor; without the test an unset variable would
  // send the trace to standard input's number.
  if (getenv("KEYPRESS_RECORDING_TRACE_FD") != nullptr) {
    options.traceFd =
        static_cast<int>(environmentNumber("KEYPRESS_RECORDING_TRACE_FD"));
  }
  options.signalNumber =
      static_cast<int>(environmentNumber("KEYPRESS_RECORDING_SIGNAL"));
  options.signalAtPost = static_cast<uint32_t>(
      environmentNumber("KEYPRESS_RECORDING_SIGNAL_AT_POST"));
  // Post 0 can be chosen, so only a variable that is set may replace the default. The same goes
  // for the wait below.
  if (getenv("KEYPRESS_RECORDING_FAIL_RUN_AFTER_POST") != nullptr) {
    options.failRunAfterPost = static_cast<int32_t>(
        environmentNumber("KEYPRESS_RECORDING_FAIL_RUN_AFTER_POST"));
  }
  if (getenv("KEYPRESS_RECORDING_WAIT_AFTER_POST") != nullptr) {
    options.waitAfterPost = static_cast<int32_t>(
        environmentNumber("KEYPRESS_RECORDING_WAIT_AFTER_POST"));
  }
  const char* layout = getenv("KEYPRESS_RECORDING_LAYOUT");
  bool unknownLayout = false;
  if (layout != nullptr) {
    options.asciiCapableLayout = layoutNamed(layout);
    // Both none and an unknown name give a null layout, meaning the system reports no layout; only
    // the unknown name is a problem. An unset variable keeps the default in Options.
    unknownLayout = options.asciiCapableLayout == nullptr && strcmp(layout, "none") != 0;
  }
  // Nothing has been recorded yet in this process, so the record is still
  // empty: clearing its 20 KiB again would cost more than the whole run.
  gState.options = options;
  gState.configured = true;
  // Reported after the options are stored, since the trace descriptor the problem line goes to is
  // among them.
  if (unknownLayout) addProblemText("KEYPRESS_RECORDING_LAYOUT names no layout");
}

const char* runFailure() {
  // A scheduled failure shows only once the event source has been released, not straight after the
  // chosen post.
  return gState.runFailed && gState.sourceReleased ? kRunFailureLine : nullptr;
}

size_t callCount() { return gState.callCount; }
// The index must be below callCount; it is not checked. The same holds for problem and
// problemCount.
const Call& call(size_t index) { return gState.calls[index]; }
size_t problemCount() {
  // Stray bytes on the connection become a problem before the count is taken, so ask for the count
  // before reading the texts.
  checkConnection();
  return gState.problemCount;
}
const char* problem(size_t index) { return gState.problems[index]; }

int liveObjectCount() {
  int live = 0;
  for (size_t i = 0; i < gState.objectCount; ++i) {
    const Object& object = gState.objects[i];
    // Key translation data is left out because its input source owns it and the caller must not
    // release it.
    live += object.released || object.kind == ObjectKind::kKeyTranslationData ? 0 : 1;
  }
  return live;
}

// The words match the first word of the lines traceCall writes, so messages and traces can be read
// together.
const char* callKindName(CallKind kind) {
  switch (kind) {
    case CallKind::kPreflight: return "preflight";
    case CallKind::kSourceCreate: return "source";
    case CallKind::kKeyboardEventCreate: return "keyboard";
    case CallKind::kScrollEventCreate: return "scroll";
    case CallKind::kSetFlags: return "setflags";
    case CallKind::kPost: return "post";
    case CallKind::kRelease: return "release";
    case CallKind::kInputSourceCopy: return "inputsource";
    case CallKind::kInputSourceProperty: return "property";
    case CallKind::kDataBytes: return "bytes";
    case CallKind::kKeyboardType: return "kbdtype";
    case CallKind::kKeyTranslate: return "translate";
  }
  return "?";
}

}  // namespace recording

using recording::Call;
using recording::CallKind;
using recording::ObjectKind;

extern "C" {

bool CGPreflightPostEventAccess(void) {
  recording::ensureConfigured();
  // The connection takes the lowest free numbers and stays open. If the tool started with standard
  // output closed, number 1 can become one of its ends, and text printed there is then caught by
  // checkConnection.
  recording::openConnection();
  Call& c = recording::recordCall(CallKind::kPreflight);
  c.granted = recording::gState.options.permissionGranted;
  recording::finish(c);
  return c.granted;
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kSourceCreate);
  c.sourceState = stateID;
  c.objectKind = ObjectKind::kSource;
  // With failSource set the id stays 0 and the caller gets null, while the attempt is still
  // recorded.
  if (!recording::gState.options.failSource) {
    c.objectId = recording::createObject(ObjectKind::kSource);
  }
  recording::finish(c);
  return reinterpret_cast<CGEventSourceRef>(recording::objectOf(c.objectId));
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source,
                                      CGKeyCode virtualKey, bool keyDown) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kKeyboardEventCreate);
  c.objectKind = ObjectKind::kKeyboardEvent;
  c.keyCode = virtualKey;
  c.keyDown = keyDown;
  const bool sourceOk = recording::acceptSource(c, source);
  // nextEventCreationFails stands first so that it counts this creation even when the source is
  // bad; swapped, the bits of the failure mask would shift to later events.
  if (!recording::nextEventCreationFails() && sourceOk) {
    c.objectId = recording::createObject(ObjectKind::kKeyboardEvent);
    if (recording::Object* event = recording::objectOf(c.objectId)) {
      event->keyCode = virtualKey;
      event->keyDown = keyDown;
    }
  }
  recording::finish(c);
  return reinterpret_cast<CGEventRef>(recording::objectOf(c.objectId));
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source,
                                         CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1,
                                         ...) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kScrollEventCreate);
  c.objectKind = ObjectKind::kScrollEvent;
  c.scrollUnit = units;
  c.wheelCount = wheelCount;
  c.verticalLines = wheel1;
  // The horizontal wheel is a variadic argument and exists only if the count says so; reading it
  // otherwise would be undefined. Further wheels are not recorded.
  if (wheelCount >= 2) {
    va_list more;
    va_start(more, wheel1);
    c.horizontalLines = va_arg(more, int32_t);
    va_end(more);
  }
  const bool sourceOk = recording::acceptSource(c, source);
  if (!recording::nextEventCreationFails() && sourceOk) {
    c.objectId = recording::createObject(ObjectKind::kScrollEvent);
  }
  recording::finish(c);
  return reinterpret_cast<CGEventRef>(recording::objectOf(c.objectId));
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kSetFlags);
  c.objectId = recording::checkedId(event);
  c.flags = flags;
  if (recording::Object* object = recording::objectOf(c.objectId)) {
    object->flags = flags;
    // Tells flags explicitly set to 0 apart from flags nobody set.
    object->flagsSetByCaller = true;
  }
  recording::finish(c);
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kPost);
  // Taken before the trace line is formatted and written, so that work does not delay this post's
  // own timestamp.
  c.monotonicNs = recording::monotonicNow();
  c.tap = tap;
  c.objectId = recording::checkedId(event);
  // Copies the event as it is now; later flag changes or its release do not alter the record.
  if (const recording::Object* object = recording::objectOf(c.objectId)) {
    c.objectKind = object->kind;
    c.keyCode = object->keyCode;
    c.keyDown = object->keyDown;
    c.flags = object->flags;
    c.flagsSetByCaller = object->flagsSetByCaller;
  }
  recording::finish(c);
  // Comes last because it may end the process or block: by then the post is recorded and traced.
  recording::afterPost();
}

void CFRelease(CFTypeRef object) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kRelease);
  const auto* slot = static_cast<const recording::Object*>(object);
  // The slot is examined here before checkedId so that a second release and a release of unowned
  // data get their own messages and keep their ids. Null and foreign pointers fall through to
  // checkedId, which reports them and yields 0.
  const bool ours = slot >= recording::gState.objects &&
                    slot < recording::gState.objects + recording::gState.objectCount;
  if (ours && slot->released) {
    c.objectId = static_cast<int>(slot - recording::gState.objects) + 1;
    recording::addProblem("object %d released twice", c.objectId);
  } else if (ours && slot->kind == ObjectKind::kKeyTranslationData) {
    c.objectId = static_cast<int>(slot - recording::gState.objects) + 1;
    c.objectKind = slot->kind;
    recording::addProblem("object %d released by a caller that does not own it", c.objectId);
  } else {
    c.objectId = recording::checkedId(object);
  }
  if (recording::Object* released = recording::objectOf(c.objectId)) {
    c.objectKind = released->kind;
    released->released = true;
    if (released->kind == ObjectKind::kSource) {
      // Lets runFailure report a failure that was scheduled earlier.
      recording::gState.sourceReleased = true;
    }
  }
  recording::finish(c);
}

}  // extern "C"

extern "C" {

const CFStringRef kTISPropertyUnicodeKeyLayoutData =
    reinterpret_cast<CFStringRef>(recording::kKeyTranslationKey);

TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource(void) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kInputSourceCopy);
  c.objectKind = ObjectKind::kInputSource;
  // Without a layout the call is recorded with id 0 and null is returned. A returned source
  // belongs to the caller, who has to release it.
  if (const recording::KeyboardLayout* layout =
          recording::gState.options.asciiCapableLayout) {
    c.objectId = recording::createObject(ObjectKind::kInputSource);
    if (recording::Object* source = recording::objectOf(c.objectId)) {
      source->layout = layout;
    }
  }
  recording::finish(c);
  return reinterpret_cast<TISInputSourceRef>(recording::objectOf(c.objectId));
}

void* TISGetInputSourceProperty(TISInputSourceRef inputSource, CFStringRef propertyKey) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kInputSourceProperty);
  c.objectKind = ObjectKind::kKeyTranslationData;
  c.askedForKeyTranslation = propertyKey == kTISPropertyUnicodeKeyLayoutData;
  const recording::Object* source = recording::inputSourceOf(inputSource);
  if (source != nullptr) {
    c.inputSourceId = static_cast<int>(source - recording::gState.objects) + 1;
    // Another property, or a layout without translation data, yields null without a problem. Data
    // that is returned stays owned by the input source.
    if (c.askedForKeyTranslation && source->layout->hasKeyTranslation) {
      c.objectId = recording::keyTranslationDataOf(c.inputSourceId);
    }
  }
  recording::finish(c);
  return recording::objectOf(c.objectId);
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kDataBytes);
  c.objectId = recording::checkedId(data);
  const recording::Object* object = recording::objectOf(c.objectId);
  const UInt8* bytes = nullptr;
  if (object != nullptr && object->kind != ObjectKind::kKeyTranslationData) {
    recording::addProblem("object %d is not data", c.objectId);
  } else if (object != nullptr && recording::objectOf(object->ownerId)->released) {
    recording::addProblem("key translation data %d read after its input source was released",
                          c.objectId);
  } else if (object != nullptr) {
    c.objectKind = object->kind;
    // The address serves as a token for UCKeyTranslate to recognise; it does not point at real
    // layout data.
    bytes = reinterpret_cast<const UInt8*>(&object->layout);
  }
  recording::finish(c);
  return bytes;
}

UInt8 LMGetKbdType(void) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kKeyboardType);
  c.keyboardType = recording::kKeyboardTypeAnswered;
  // UCKeyTranslate reports a problem if this was not asked first, even when the type it gets is
  // right.
  recording::gState.keyboardTypeAsked = true;
  recording::finish(c);
  return recording::kKeyboardTypeAnswered;
}

OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, UInt16 virtualKeyCode,
                        UInt16 keyAction, UInt32 modifierKeyState, UInt32 keyboardType,
                        OptionBits keyTranslateOptions, UInt32* deadKeyState,
                        UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]) {
  constexpr OSStatus kParamErr = -50;
  constexpr OSStatus kOutputBufferTooSmall = -25340;
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kKeyTranslate);
  c.keyCode = virtualKeyCode;
  c.keyAction = keyAction;
  c.modifierKeyState = modifierKeyState;
  c.keyboardType = keyboardType;
  c.translateOptions = keyTranslateOptions;
  c.maxLength = maxStringLength;
  c.objectId = recording::dataOfBytes(layout);
  c.objectKind = ObjectKind::kKeyTranslationData;
  // Error is the starting answer, and 0 replaces it only after the arguments have passed, so an
  // early failure needs no code of its own.
  c.status = kParamErr;
  if (actualStringLength != nullptr) *actualStringLength = 0;
  if (!recording::gState.keyboardTypeAsked ||
      keyboardType != recording::kKeyboardTypeAnswered) {
    recording::addProblem("UCKeyTranslate given keyboard type %d, not LMGetKbdType's",
                          static_cast<int>(keyboardType));
  }
  if (deadKeyState != nullptr) {
    c.deadKeyStateBefore = *deadKeyState;
    // The caller must zero the state between keys, or an accent from one key would affect the
    // next.
    if (*deadKeyState != 0) {
      recording::addProblem("a dead key's state carried into key %d", virtualKeyCode);
    }
  }
  char16_t unit = 0;
  const bool pressed =
      keyAction == kUCKeyActionDown || keyAction == recording::kKeyActionDisplay;
  // The id is tested first because objectOf gives null for 0 and the layout is read through it
  // further on.
  if (c.objectId != 0 && deadKeyState != nullptr && actualStringLength != nullptr &&
      unicodeString != nullptr && pressed &&
      recording::unitTyped(*recording::objectOf(c.objectId)->layout, virtualKeyCode,
                           modifierKeyState, &unit)) {
    const bool dead = unit != 0 && recording::isDeadKey(
                                       *recording::objectOf(c.objectId)->layout, unit);
    c.status = 0;
    // On dvorak-dead-keys, key 12 is a dead apostrophe: without the option it succeeds with length
    // 0 and sets the state, with the option it types the character. This is decided before the
    // buffer size, as a waiting dead key writes nothing.
    if (dead && (keyTranslateOptions & kUCKeyTranslateNoDeadKeysMask) == 0) {
      *deadKeyState = 1;
    } else if (unit != 0 && maxStringLength < 1) {
      c.status = kOutputBufferTooSmall;
    } else if (unit != 0) {
      unicodeString[0] = static_cast<UniChar>(unit);
      *actualStringLength = 1;
      c.typedLength = 1;
      c.typed = unicodeString[0];
    }
  }
  recording::finish(c);
  return c.status;
}

}  // extern "C"
