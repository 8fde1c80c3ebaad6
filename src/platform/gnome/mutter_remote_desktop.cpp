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

// Why a call that did not time out failed. The bus itself answers for a
// name nobody owns or a method nobody offers; mutter gone mid-call is a
// missing reply.
MutterRefusal refusalOf(const SdBusError& error) {
  // The bus's answer for a call whose receiver left it.
  if (named(error, "org.freedesktop.DBus.Error.NoReply")) return MutterRefusal::kNone;
  if (named(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
      named(error, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
      named(error, "org.freedesktop.DBus.Error.UnknownMethod") ||
      named(error, "org.freedesktop.DBus.Error.UnknownObject") ||
      named(error, "org.freedesktop.DBus.Error.UnknownInterface")) {
    return MutterRefusal::kAbsent;
  }
  // An error reply of mutter's own, or none at all: the connection broke.
  return error.name != nullptr ? MutterRefusal::kRefused : MutterRefusal::kNone;
}

// What a call's result means, and `*why` it failed.
Answer answerOf(int result, const SdBusError& error, MutterRefusal* why) {
  *why = MutterRefusal::kNone;
  if (result >= 0) return Answer::kAnswered;
  // A receiver that left the bus is told with the same error number as the
  // library's own time limit.
  if (result == -ETIMEDOUT && !named(error, "org.freedesktop.DBus.Error.NoReply")) {
    return Answer::kOutOfTime;
  }
  *why = refusalOf(error);
  return Answer::kFailed;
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
Answer callSessionWithin(const RunWait& wait, MutterRefusal* why, SdBus* bus, const char* path,
                         const char* member, const char* types, Arguments... arguments) {
  *why = MutterRefusal::kNone;
  if (!limitCallTo(bus, wait)) return Answer::kOutOfTime;
  SdBusError error = {nullptr, nullptr, 0};
  SdBusMessage* reply = nullptr;
  const int result =
      gSdBus.callMethod(bus, kService, path, kSessionInterface, member, &error,
                        &reply, types, arguments...);
  endRunWait(wait);
  const Answer answer = answerOf(result, error, why);
  if (reply != nullptr) gSdBus.messageUnref(reply);
  gSdBus.errorFree(&error);
  return answer;
}

template <typename... Arguments>
Answer callSession(MutterRefusal* why, SdBus* bus, const char* path, const char* member,
                   const char* types, Arguments... arguments) {
  return callSessionWithin(beginRunWait(), why, bus, path, member, types, arguments...);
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
Answer connectSessionBus(SdBus** bus, MutterRefusal* why) {
  *bus = nullptr;
  // Whatever fails here, there is no bus to use.
  *why = MutterRefusal::kAbsent;
  if (gSdBus.openUser(bus) < 0) return Answer::kFailed;
  for (;;) {
    const int ready = gSdBus.isReady(*bus);
    if (ready > 0) break;
    // Refused on connecting or authenticating.
    if (ready < 0) return Answer::kFailed;
    const int processed = gSdBus.process(*bus, nullptr);
    if (processed < 0) return Answer::kFailed;
    if (processed > 0) continue;
    if (runWaitSpent()) {
      *why = MutterRefusal::kNone;
      return Answer::kOutOfTime;
    }
    if (!waitForBus(*bus, beginRunWait())) return Answer::kFailed;
  }
  *why = MutterRefusal::kNone;
  return Answer::kAnswered;
}

void disconnectSessionBus(SdBus* bus) {
  if (bus == nullptr) return;
  gSdBus.close(bus);
  gSdBus.unref(bus);
}

Answer createSession(SdBus* bus, char* path, size_t size, MutterRefusal* why) {
  *why = MutterRefusal::kNone;
  const RunWait wait = beginRunWait();
  if (!limitCallTo(bus, wait)) return Answer::kOutOfTime;
  SdBusError error = {nullptr, nullptr, 0};
  SdBusMessage* reply = nullptr;
  const int result = gSdBus.callMethod(bus, kService, kObject, kService,
                                       "CreateSession", &error, &reply, "");
  endRunWait(wait);
  Answer answer = answerOf(result, error, why);
  const char* created = nullptr;
  if (answer == Answer::kAnswered &&
      (gSdBus.messageRead(reply, "o", &created) < 0 ||
       strlen(created) >= size)) {
    answer = Answer::kFailed;
    *why = MutterRefusal::kRefused;
  }
  if (answer == Answer::kAnswered) memcpy(path, created, strlen(created) + 1);
  if (reply != nullptr) gSdBus.messageUnref(reply);
  gSdBus.errorFree(&error);
  return answer;
}

Answer startSession(SdBus* bus, const char* path, MutterRefusal* why) {
  return callSession(why, bus, path, "Start", "");
}

Answer stopSession(SdBus* bus, const char* path) {
  MutterRefusal why;
  return callSession(&why, bus, path, "Stop", "");
}

Answer notifyKeysym(SdBus* bus, const char* path, uint32_t keysym, bool down) {
  // A press is waited for no longer than its pause; its late answer is
  // covered by the next call's, which mutter handles after it.
  const RunWait wait = down ? beginRunWaitWithin(kPressAnswerWaitMs) : beginRunWait();
  // D-Bus booleans travel as 32-bit integers.
  MutterRefusal why;
  const Answer answer = callSessionWithin(wait, &why, bus, path, "NotifyKeyboardKeysym", "ub",
                                          keysym, static_cast<int>(down));
  if (down && answer == Answer::kOutOfTime && !runWaitSpent()) return Answer::kAnswered;
  return answer;
}

namespace {

int noteWheelAnswer(SdBusMessage* reply, void* userdata, SdBusError*) {
  auto* calls = static_cast<WheelCalls*>(userdata);
  ++calls->answered;
  const SdBusError* error = gSdBus.messageGetError(reply);
  if (error != nullptr && calls->failure == Answer::kAnswered) {
    // Never the library's own time limit, which is set past ours.
    calls->failure = Answer::kFailed;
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

Answer notifyAxisDiscrete(SdBus* bus, const char* path, uint32_t axis, int32_t steps,
                          uint32_t count, WheelCalls* calls) {
  // Counted from this call's first click on.
  const uint32_t last = calls->sent + count;
  while (calls->failure == Answer::kAnswered && calls->answered != last) {
    while (calls->sent != last &&
           calls->sent - calls->answered < kWheelCallsInFlight) {
      if (!sendWheelCall(bus, path, axis, steps, calls)) {
        return Answer::kFailed;
      }
      ++calls->sent;
    }
    const int processed = gSdBus.process(bus, nullptr);
    if (processed < 0) return Answer::kFailed;
    if (processed > 0) continue;
    if (runWaitSpent()) return Answer::kOutOfTime;
    if (!waitForBus(bus, beginRunWait())) return Answer::kFailed;
  }
  return calls->failure;
}

}  // namespace keypress
