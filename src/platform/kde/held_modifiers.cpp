#include "platform/kde/held_modifiers.h"

#include <poll.h>

#include "base/clock.h"
#include "platform/linux/linux_keys.h"
#include "platform/linux/run_deadline.h"

#include "kde-keystate-client-protocol.h"

namespace keypress {
namespace {

// The key state's modifier keys came with version 5.
constexpr uint32_t kModifiersVersion = 5;

// How often the state is asked again while the user holds a modifier.
constexpr int kAskEveryMs = 10;

// Each modifier the key state reports, the Linux modifier the tool presses
// for it (none for those it never presses), and the line when it stays
// held.
struct ReportedModifier {
  uint32_t key;
  uint8_t linuxModifier;
  const char* stillHeld;
};

constexpr ReportedModifier kReported[] = {
    {ORG_KDE_KWIN_KEYSTATE_KEY_CONTROL, kLinuxControl,
     "cannot post events: Control, held on another keyboard, stayed down for 2 seconds"},
    {ORG_KDE_KWIN_KEYSTATE_KEY_ALT, kLinuxAlt,
     "cannot post events: Alt, held on another keyboard, stayed down for 2 seconds"},
    {ORG_KDE_KWIN_KEYSTATE_KEY_SHIFT, kLinuxShift,
     "cannot post events: Shift, held on another keyboard, stayed down for 2 seconds"},
    {ORG_KDE_KWIN_KEYSTATE_KEY_META, kNoLinuxModifier,
     "cannot post events: Meta, held on another keyboard, stayed down for 2 seconds"},
    {ORG_KDE_KWIN_KEYSTATE_KEY_ALTGR, kNoLinuxModifier,
     "cannot post events: AltGr, held on another keyboard, stayed down for 2 seconds"},
};

// Bit i: kReported[i] is held.
using HeldBits = uint32_t;

void noteState(void* data, org_kde_kwin_keystate*, uint32_t key, uint32_t state) {
  auto* held = static_cast<HeldBits*>(data);
  for (size_t i = 0; i < sizeof kReported / sizeof kReported[0]; ++i) {
    if (kReported[i].key != key) continue;
    const HeldBits bit = HeldBits{1} << i;
    *held = state == ORG_KDE_KWIN_KEYSTATE_STATE_PRESSED ? (*held | bit) : (*held & ~bit);
  }
}
constexpr org_kde_kwin_keystate_listener kKeyStateListener = {noteState};

// The first held modifier the run does not want, or null.
const ReportedModifier* unwanted(HeldBits held, uint8_t wanted) {
  for (size_t i = 0; i < sizeof kReported / sizeof kReported[0]; ++i) {
    const ReportedModifier& modifier = kReported[i];
    const bool isWanted =
        modifier.linuxModifier != kNoLinuxModifier && (wanted & modifier.linuxModifier) != 0;
    if ((held & (HeldBits{1} << i)) != 0 && !isWanted) return &modifier;
  }
  return nullptr;
}

// The signal mask of the wait: the caller's, and the stop signals, which
// stay held until the chord is whole. Every other signal held for the chord
// is one that ends the process, and takes effect.
sigset_t admittingEndingSignals(const sigset_t& callerSignals) {
  sigset_t admitted = callerSignals;
  for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&admitted, stop);
  return admitted;
}

int64_t msUntil(int64_t deadlineMs) {
  const int64_t left = deadlineMs - monotonicMs();
  return left > 0 ? left : 0;
}

// Waits before asking again, kAskEveryMs at most and not past `deadlineMs`,
// the ending signals admitted: one of the run's waits.
void pauseBeforeAskingAgain(int64_t deadlineMs, const sigset_t& admitted) {
  const RunWait wait = beginRunWaitWithin(kAskEveryMs);
  const int64_t end = wait.deadlineMs < deadlineMs ? wait.deadlineMs : deadlineMs;
  for (int64_t left = msUntil(end); left > 0; left = msUntil(end)) {
    const timespec timeout = {0, static_cast<long>(left) * 1000000};
    ppoll(nullptr, 0, &timeout, &admitted);
  }
  endRunWait(wait);
}

}  // namespace

const char* waitForUnwantedModifiers(CompositorConnection* compositor, uint8_t wanted,
                                     const sigset_t& callerSignals, Answer* failure) {
  const CompositorGlobals& globals = compositor->globals;
  if (globals.keyState == 0 || globals.keyStateVersion < kModifiersVersion) return nullptr;
  auto* keyState = static_cast<org_kde_kwin_keystate*>(
      wl_registry_bind(compositor->registry, globals.keyState,
                       &org_kde_kwin_keystate_interface, kModifiersVersion));
  HeldBits held = 0;
  org_kde_kwin_keystate_add_listener(keyState, &kKeyStateListener, &held);
  const sigset_t admitted = admittingEndingSignals(callerSignals);
  const int64_t deadlineMs = monotonicMs() + kHeldModifierWaitMs;
  const ReportedModifier* stillHeld = nullptr;
  for (;;) {
    org_kde_kwin_keystate_fetchStates(keyState);
    const Answer answer = roundTripAdmitting(
        compositor->display, static_cast<int>(msUntil(deadlineMs)), admitted);
    if (answer != Answer::kAnswered) {
      // Time ran out while KWin's last answer had a modifier held: that is
      // what kept the run. Otherwise KWin failed the run.
      if (answer != Answer::kOutOfTime || stillHeld == nullptr) {
        *failure = answer;
        stillHeld = nullptr;
      }
      break;
    }
    stillHeld = unwanted(held, wanted);
    if (stillHeld == nullptr || msUntil(deadlineMs) == 0 || runWaitSpent()) break;
    pauseBeforeAskingAgain(deadlineMs, admitted);
  }
  org_kde_kwin_keystate_destroy(keyState);
  return stillHeld != nullptr ? stillHeld->stillHeld : nullptr;
}

}  // namespace keypress
