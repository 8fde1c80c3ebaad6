#include "platform/kde/kwin_layout.h"

#include "base/clock.h"
#include "platform/linux/run_deadline.h"
#include "platform/linux/sd_bus_library.h"

namespace keypress {
namespace {

// The library connects and authenticates without waiting, and would wait
// for the end of that, unbounded, in the first call: the run waits for it
// itself, until `wait`'s deadline.
bool connectedBy(SdBus* bus, const RunWait& wait) {
  for (;;) {
    const int ready = gSdBus.isReady(bus);
    if (ready != 0) return ready > 0;
    const int processed = gSdBus.process(bus, nullptr);
    if (processed < 0) return false;
    if (processed > 0) continue;
    const int64_t left = wait.deadlineMs - monotonicMs();
    if (left <= 0 || gSdBus.wait(bus, static_cast<uint64_t>(left) * 1000) < 0) return false;
  }
}

// The active layout's index, asked on `bus` by `wait`'s deadline.
bool askedBy(SdBus* bus, const RunWait& wait, uint32_t* layout) {
  const int64_t left = wait.deadlineMs - monotonicMs();
  // A limit of 0 would be the library's own default, 25 s.
  if (left <= 0) return false;
  gSdBus.setMethodCallTimeout(bus, static_cast<uint64_t>(left) * 1000);
  SdBusError error = {nullptr, nullptr, 0};
  SdBusMessage* reply = nullptr;
  const bool answered = gSdBus.callMethod(bus, "org.kde.keyboard", "/Layouts",
                                          "org.kde.KeyboardLayouts", "getLayout", &error,
                                          &reply, "") >= 0 &&
                        gSdBus.messageRead(reply, "u", layout) > 0;
  if (reply != nullptr) gSdBus.messageUnref(reply);
  gSdBus.errorFree(&error);
  return answered;
}

}  // namespace

bool askKWinsActiveLayout(uint32_t* layout) {
  if (!loadSdBusLibrary()) return false;
  SdBus* bus = nullptr;
  const RunWait wait = beginRunWaitWithin(kLayoutQuestionWaitMs);
  bool answered = false;
  if (gSdBus.openUser(&bus) >= 0) {
    answered = connectedBy(bus, wait) && askedBy(bus, wait, layout);
  }
  endRunWait(wait);
  if (bus != nullptr) {
    gSdBus.close(bus);
    gSdBus.unref(bus);
  }
  return answered;
}

}  // namespace keypress
