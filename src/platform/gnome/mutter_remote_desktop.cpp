#include "platform/gnome/mutter_remote_desktop.h"

#include <errno.h>
#include <string.h>

#include "base/clock.h"
#include "platform/linux/run_deadline.h"

namespace keypress {
namespace {

constexpr char kService[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kObject[] = "/org/gnome/Mutter/RemoteDesktop";
constexpr char kSessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";

bool named(const SdBusError& error, const char* name) {
  return error.name != nullptr && strcmp(error.name, name) == 0;
}

// What a call's result means. The bus itself answers for a name nobody
// owns or a method nobody offers; mutter gone mid-call is a missing reply.
MutterAnswer answerOf(int result, const SdBusError& error) {
  if (result >= 0) return MutterAnswer::kAnswered;
  // The bus's answer for a call whose receiver left it: the library gives
  // it the same error number as its own time limit.
  if (named(error, "org.freedesktop.DBus.Error.NoReply")) {
    return MutterAnswer::kLost;
  }
  if (result == -ETIMEDOUT) return MutterAnswer::kSilent;
  if (named(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
      named(error, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
      named(error, "org.freedesktop.DBus.Error.UnknownMethod") ||
      named(error, "org.freedesktop.DBus.Error.UnknownObject") ||
      named(error, "org.freedesktop.DBus.Error.UnknownInterface")) {
    return MutterAnswer::kAbsent;
  }
  // An error reply of mutter's own, or none at all: the connection broke.
  return error.name != nullptr ? MutterAnswer::kRefused : MutterAnswer::kLost;
}

// Gives the library's next call the time `wait` has left: false when none
// is left (the library reads a limit of 0 as its own default, 25 s).
bool limitCallTo(SdBus* bus, const RunWait& wait) {
  const int64_t left = wait.deadlineMs - monotonicMs();
  if (left <= 0) return false;
  gSdBus.setMethodCallTimeout(bus, static_cast<uint64_t>(left) * 1000);
  return true;
}

// A call with no result, answered within `wait`: its answer, the reply
// freed.
template <typename... Arguments>
MutterAnswer callSessionWithin(const RunWait& wait, SdBus* bus, const char* path,
                               const char* member, const char* types,
                               Arguments... arguments) {
  if (!limitCallTo(bus, wait)) return MutterAnswer::kSilent;
  SdBusError error = {nullptr, nullptr, 0};
  SdBusMessage* reply = nullptr;
  const int result =
      gSdBus.callMethod(bus, kService, path, kSessionInterface, member, &error,
                        &reply, types, arguments...);
  endRunWait(wait);
  const MutterAnswer answer = answerOf(result, error);
  if (reply != nullptr) gSdBus.messageUnref(reply);
  gSdBus.errorFree(&error);
  return answer;
}

template <typename... Arguments>
MutterAnswer callSession(SdBus* bus, const char* path, const char* member,
                         const char* types, Arguments... arguments) {
  return callSessionWithin(beginRunWait(), bus, path, member, types, arguments...);
}

// Waits for the bus (at most until `wait`'s deadline), the time waited
// taken off the run's bound: false when the wait itself failed.
bool waitForBus(SdBus* bus, const RunWait& wait) {
  const int64_t left = wait.deadlineMs - monotonicMs();
  const int waited = gSdBus.wait(bus, static_cast<uint64_t>(left > 0 ? left : 0) * 1000);
  endRunWait(wait);
  return waited >= 0;
}

}  // namespace

// The library connects and authenticates without waiting, and would wait
// for the end of that (unbounded) in the first call: the run waits for it
// here, with its own limit.
MutterAnswer connectSessionBus(SdBus** bus) {
  *bus = nullptr;
  if (gSdBus.openUser(bus) < 0) return MutterAnswer::kAbsent;
  for (;;) {
    const int ready = gSdBus.isReady(*bus);
    if (ready > 0) return MutterAnswer::kAnswered;
    // Refused on connecting or authenticating: there is no bus to use.
    if (ready < 0) return MutterAnswer::kAbsent;
    const int processed = gSdBus.process(*bus, nullptr);
    if (processed < 0) return MutterAnswer::kAbsent;
    if (processed > 0) continue;
    if (runWaitSpent()) return MutterAnswer::kSilent;
    if (!waitForBus(*bus, beginRunWait())) return MutterAnswer::kAbsent;
  }
}

void disconnectSessionBus(SdBus* bus) {
  if (bus == nullptr) return;
  gSdBus.close(bus);
  gSdBus.unref(bus);
}

MutterAnswer createSession(SdBus* bus, char* path, size_t size) {
  const RunWait wait = beginRunWait();
  if (!limitCallTo(bus, wait)) return MutterAnswer::kSilent;
  SdBusError error = {nullptr, nullptr, 0};
  SdBusMessage* reply = nullptr;
  const int result = gSdBus.callMethod(bus, kService, kObject, kService,
                                       "CreateSession", &error, &reply, "");
  endRunWait(wait);
  MutterAnswer answer = answerOf(result, error);
  const char* created = nullptr;
  if (answer == MutterAnswer::kAnswered &&
      (gSdBus.messageRead(reply, "o", &created) < 0 ||
       strlen(created) >= size)) {
    answer = MutterAnswer::kRefused;
  }
  if (answer == MutterAnswer::kAnswered) memcpy(path, created, strlen(created) + 1);
  if (reply != nullptr) gSdBus.messageUnref(reply);
  gSdBus.errorFree(&error);
  return answer;
}

MutterAnswer startSession(SdBus* bus, const char* path) {
  return callSession(bus, path, "Start", "");
}

MutterAnswer stopSession(SdBus* bus, const char* path) {
  return callSession(bus, path, "Stop", "");
}

MutterAnswer notifyKeysym(SdBus* bus, const char* path, uint32_t keysym,
                          bool down) {
  // A press is waited for no longer than its pause; its late answer is
  // covered by the next call's, which mutter handles after it.
  const RunWait wait = down ? beginRunWaitWithin(kPressAnswerWaitMs) : beginRunWait();
  // D-Bus booleans travel as 32-bit integers.
  const MutterAnswer answer = callSessionWithin(wait, bus, path, "NotifyKeyboardKeysym", "ub",
                                                keysym, static_cast<int>(down));
  if (down && answer == MutterAnswer::kSilent && !runWaitSpent()) return MutterAnswer::kAnswered;
  return answer;
}

namespace {

int noteWheelAnswer(SdBusMessage* reply, void* userdata, SdBusError*) {
  auto* calls = static_cast<WheelCalls*>(userdata);
  ++calls->answered;
  const SdBusError* error = gSdBus.messageGetError(reply);
  if (error != nullptr && calls->failure == MutterAnswer::kAnswered) {
    // Never the library's own time limit, which is set past ours.
    calls->failure = answerOf(-EIO, *error);
  }
  return 0;
}

// Sends one call without waiting for its answer; false when it could not
// be sent (the connection is gone).
bool sendWheelCall(SdBus* bus, const char* path, uint32_t axis,
                   int32_t steps, WheelCalls* calls) {
  SdBusMessage* call = nullptr;
  if (gSdBus.messageNewMethodCall(bus, &call, kService, path,
                                  kSessionInterface,
                                  "NotifyPointerAxisDiscrete") < 0) {
    return false;
  }
  // The library's limit on each call is past the run's whole bound, so
  // that silence is told from a lost connection.
  const bool sent =
      gSdBus.messageAppend(call, "ui", axis, steps) >= 0 &&
      gSdBus.callAsync(bus, nullptr, call, noteWheelAnswer, calls,
                       2 * static_cast<uint64_t>(kRunWaitMs) * 1000) >= 0;
  gSdBus.messageUnref(call);
  return sent;
}

}  // namespace

MutterAnswer notifyAxisDiscrete(SdBus* bus, const char* path, uint32_t axis,
                                int32_t steps, uint32_t count,
                                WheelCalls* calls) {
  // Counted from this call's first click on.
  const uint32_t last = calls->sent + count;
  while (calls->failure == MutterAnswer::kAnswered && calls->answered != last) {
    while (calls->sent != last &&
           calls->sent - calls->answered < kWheelCallsInFlight) {
      if (!sendWheelCall(bus, path, axis, steps, calls)) {
        return MutterAnswer::kLost;
      }
      ++calls->sent;
    }
    const int processed = gSdBus.process(bus, nullptr);
    if (processed < 0) return MutterAnswer::kLost;
    if (processed > 0) continue;
    if (runWaitSpent()) return MutterAnswer::kSilent;
    if (!waitForBus(bus, beginRunWait())) return MutterAnswer::kLost;
  }
  return calls->failure;
}

}  // namespace keypress
