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

constexpr size_t kMaxCalls = 256;
constexpr size_t kMaxObjects = 64;
constexpr size_t kMaxProblems = 16;
constexpr size_t kProblemLength = 96;

struct Object {
  ObjectKind kind;
  bool released;
  bool flagsSetByCaller;
  CGEventFlags flags;
  CGKeyCode keyCode;
  bool keyDown;
};

struct State {
  bool configured;
  Options options;
  Call calls[kMaxCalls];
  size_t callCount;
  Object objects[kMaxObjects];
  size_t objectCount;
  uint32_t eventCreations;
  char problems[kMaxProblems][kProblemLength];
  size_t problemCount;
  uint32_t posts;
  bool runFailed;
  bool sourceReleased;
  // The platform's own descriptor, both ends, while open.
  bool connectionOpen;
  int connection[2];
};

State gState;

void ensureConfigured() {
  if (!gState.configured) configureFromEnvironment();
}

int64_t monotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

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

void addProblem(const char* format, int id) {
  char text[kProblemLength];
  snprintf(text, sizeof text, format, id);
  if (gState.problemCount < kMaxProblems) {
    memcpy(gState.problems[gState.problemCount++], text, sizeof text);
  }
  char line[kProblemLength + 16];
  snprintf(line, sizeof line, "problem %s\n", text);
  writeTraceLine(line);
}

// Counts, as a problem, the bytes that landed on either end of the
// platform's descriptor since the last look, and takes them off it.
void checkConnection() {
  if (!gState.connectionOpen) return;
  long landed = 0;
  for (int end : gState.connection) {
    pollfd entry = {end, POLLIN, 0};
    char buffer[4096];
    while (poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0) {
      const ssize_t n = read(end, buffer, sizeof buffer);
      if (n <= 0) break;
      landed += n;
    }
  }
  if (landed > 0) {
    addProblem("%d bytes written onto the platform's connection",
               static_cast<int>(landed));
  }
}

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
  static bool checkedAtExit = false;
  if (!checkedAtExit) {
    checkedAtExit = true;
    atexit(checkConnection);
  }
}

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
  }
  writeTraceLine(line);
}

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
  if (object < gState.objects || object >= gState.objects + gState.objectCount) {
    addProblem("a handle not created here", 0);
    return 0;
  }
  const int id = static_cast<int>(object - gState.objects) + 1;
  if (object->released) {
    addProblem("object %d used after release", id);
    return 0;
  }
  return id;
}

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
  object.flags = gState.options.heldModifierFlags;
  return static_cast<int>(gState.objectCount);
}

bool nextEventCreationFails() {
  const uint32_t index = gState.eventCreations++;
  return index < 32 && (gState.options.failedEventCreations >> index & 1u);
}

// The source an event is made from: checked, and recorded on the call.
bool acceptSource(Call& c, CGEventSourceRef source) {
  c.sourceId = checkedId(source);
  return c.sourceId != 0 && objectOf(c.sourceId)->kind == ObjectKind::kSource;
}

void finish(const Call& c) { traceCall(c); }

uint64_t environmentNumber(const char* name) {
  const char* text = getenv(name);
  return text == nullptr ? 0 : strtoull(text, nullptr, 0);
}

}  // namespace

void reset(const Options& options) {
  closeConnection();
  gState = State{};
  gState.options = options;
  gState.configured = true;
}

void configureFromEnvironment() {
  Options options;
  const char* permission = getenv("KEYPRESS_RECORDING_PERMISSION");
  options.permissionGranted =
      permission == nullptr || strcmp(permission, "denied") != 0;
  options.failSource = environmentNumber("KEYPRESS_RECORDING_FAIL_SOURCE") != 0;
  options.failedEventCreations = static_cast<uint32_t>(
      environmentNumber("KEYPRESS_RECORDING_FAIL_EVENTS"));
  options.heldModifierFlags = environmentNumber("KEYPRESS_RECORDING_HELD_FLAGS");
  if (getenv("KEYPRESS_RECORDING_TRACE_FD") != nullptr) {
    options.traceFd =
        static_cast<int>(environmentNumber("KEYPRESS_RECORDING_TRACE_FD"));
  }
  options.signalNumber =
      static_cast<int>(environmentNumber("KEYPRESS_RECORDING_SIGNAL"));
  options.signalAtPost = static_cast<uint32_t>(
      environmentNumber("KEYPRESS_RECORDING_SIGNAL_AT_POST"));
  if (getenv("KEYPRESS_RECORDING_FAIL_RUN_AFTER_POST") != nullptr) {
    options.failRunAfterPost = static_cast<int32_t>(
        environmentNumber("KEYPRESS_RECORDING_FAIL_RUN_AFTER_POST"));
  }
  if (getenv("KEYPRESS_RECORDING_WAIT_AFTER_POST") != nullptr) {
    options.waitAfterPost = static_cast<int32_t>(
        environmentNumber("KEYPRESS_RECORDING_WAIT_AFTER_POST"));
  }
  // Nothing has been recorded yet in this process, so the record is still
  // empty: clearing its 20 KiB again would cost more than the whole run.
  gState.options = options;
  gState.configured = true;
}

const char* runFailure() {
  return gState.runFailed && gState.sourceReleased ? kRunFailureLine : nullptr;
}

size_t callCount() { return gState.callCount; }
const Call& call(size_t index) { return gState.calls[index]; }
size_t problemCount() {
  checkConnection();
  return gState.problemCount;
}
const char* problem(size_t index) { return gState.problems[index]; }

int liveObjectCount() {
  int live = 0;
  for (size_t i = 0; i < gState.objectCount; ++i) {
    live += gState.objects[i].released ? 0 : 1;
  }
  return live;
}

const char* callKindName(CallKind kind) {
  switch (kind) {
    case CallKind::kPreflight: return "preflight";
    case CallKind::kSourceCreate: return "source";
    case CallKind::kKeyboardEventCreate: return "keyboard";
    case CallKind::kScrollEventCreate: return "scroll";
    case CallKind::kSetFlags: return "setflags";
    case CallKind::kPost: return "post";
    case CallKind::kRelease: return "release";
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
    object->flagsSetByCaller = true;
  }
  recording::finish(c);
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kPost);
  c.monotonicNs = recording::monotonicNow();
  c.tap = tap;
  c.objectId = recording::checkedId(event);
  if (const recording::Object* object = recording::objectOf(c.objectId)) {
    c.objectKind = object->kind;
    c.keyCode = object->keyCode;
    c.keyDown = object->keyDown;
    c.flags = object->flags;
    c.flagsSetByCaller = object->flagsSetByCaller;
  }
  recording::finish(c);
  recording::afterPost();
}

void CFRelease(CFTypeRef object) {
  recording::ensureConfigured();
  Call& c = recording::recordCall(CallKind::kRelease);
  const auto* slot = static_cast<const recording::Object*>(object);
  const bool ours = slot >= recording::gState.objects &&
                    slot < recording::gState.objects + recording::gState.objectCount;
  if (ours && slot->released) {
    c.objectId = static_cast<int>(slot - recording::gState.objects) + 1;
    recording::addProblem("object %d released twice", c.objectId);
  } else {
    c.objectId = recording::checkedId(object);
  }
  if (recording::Object* released = recording::objectOf(c.objectId)) {
    c.objectKind = released->kind;
    released->released = true;
    if (released->kind == ObjectKind::kSource) {
      recording::gState.sourceReleased = true;
    }
  }
  recording::finish(c);
}

}  // extern "C"
