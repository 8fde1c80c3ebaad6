#include "platform/kde/held_modifiers.h"

#include "base/clock.h"
#include "platform/linux/linux_keys.h"
#include "platform/wayland_client/wayland_waits.h"

#include "kde-keystate-client-protocol.h"

namespace keypress {
namespace {

// The key state's modifier keys came with version 5.
constexpr uint32_t kModifiersVersion = 5;

// How often the state is asked again while the user holds a modifier.
constexpr int64_t kAskEveryNs = 10 * 1000 * 1000;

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

}  // namespace

const char* waitForUnwantedModifiers(CompositorConnection* compositor, uint8_t wanted) {
  const CompositorGlobals& globals = compositor->globals;
  if (globals.keyState == 0 || globals.keyStateVersion < kModifiersVersion) return nullptr;
  auto* keyState = static_cast<org_kde_kwin_keystate*>(
      wl_registry_bind(compositor->registry, globals.keyState,
                       &org_kde_kwin_keystate_interface, kModifiersVersion));
  HeldBits held = 0;
  org_kde_kwin_keystate_add_listener(keyState, &kKeyStateListener, &held);
  const int64_t deadlineMs = monotonicMs() + kHeldModifierWaitMs;
  const ReportedModifier* stillHeld = nullptr;
  for (;;) {
    org_kde_kwin_keystate_fetchStates(keyState);
    // A KWin that fails here fails the run's own next wait, which says so.
    if (roundTrip(compositor->display) != WaylandAnswer::kAnswered) {
      stillHeld = nullptr;
      break;
    }
    stillHeld = unwanted(held, wanted);
    if (stillHeld == nullptr || monotonicMs() >= deadlineMs) break;
    sleepWhole(kAskEveryNs);
  }
  org_kde_kwin_keystate_destroy(keyState);
  return stillHeld != nullptr ? stillHeld->stillHeld : nullptr;
}

}  // namespace keypress
