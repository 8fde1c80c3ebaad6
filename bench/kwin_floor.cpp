// The KDE floor: what any tool that posts through KWin's fake input must
// do, and nothing more. It connects, finds the fake input (one round trip),
// binds it, authenticates (KWin then grants it to an executable named by
// an installed desktop entry), posts the events, each key event followed by
// a round trip so that the pause after it is a pause at the compositor, as
// the tool's are, and ends with a round trip. It presses fixed evdev codes:
// it does not read the user's keymap. bench/kde.sh times it beside the
// tool's own runs.
//
//   keypress-kwin-floor key      Return held 15 ms
//   keypress-kwin-floor chord    a paste's four events (Control down, V down,
//                                V up, Control up), 15 ms apart
//   keypress-kwin-floor scroll   three wheel notches down (15 each)
//   keypress-kwin-floor hold     a fake input device of its own, kept until
//                                its standard input ends: a seat with a
//                                pointer, as a desktop with a mouse has
//                                (it prints "held" once KWin has it)
//
// Exit status 0 when the events went out, 1 when KWin cannot be reached or
// does not offer its fake input to this executable.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "kde-fake-input-client.h"

namespace {

constexpr uint32_t kKeyEnter = 28, kKeyLeftControl = 29, kKeyV = 47;  // evdev
constexpr int kNotch = 15;

void noteGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    *static_cast<uint32_t*>(data) = name;
  }
}
void ignoreGlobalRemove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {noteGlobal, ignoreGlobalRemove};

// Key events one by one, each processed by KWin before the 15 ms pause that
// follows all but the last.
void pausedKeys(wl_display* display, org_kde_kwin_fake_input* input,
                const uint32_t (*events)[2], int count) {
  const timespec pause = {0, 15000000};
  for (int i = 0; i < count; ++i) {
    if (i > 0) nanosleep(&pause, nullptr);
    org_kde_kwin_fake_input_keyboard_key(input, events[i][0], events[i][1]);
    wl_display_roundtrip(display);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "key";
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    fputs("kwin-floor: no compositor\n", stderr);
    return 1;
  }
  uint32_t name = 0;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &name);
  if (wl_display_roundtrip(display) < 0 || name == 0) {
    fputs("kwin-floor: no fake input offered\n", stderr);
    return 1;
  }
  auto* input = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  org_kde_kwin_fake_input_authenticate(input, "keypress-kwin-floor", "a benchmark");
  constexpr uint32_t kDown = WL_KEYBOARD_KEY_STATE_PRESSED, kUp = WL_KEYBOARD_KEY_STATE_RELEASED;
  if (strcmp(mode, "chord") == 0) {
    const uint32_t chord[][2] = {
        {kKeyLeftControl, kDown}, {kKeyV, kDown}, {kKeyV, kUp}, {kKeyLeftControl, kUp}};
    pausedKeys(display, input, chord, 4);
  } else if (strcmp(mode, "hold") == 0) {
    if (wl_display_roundtrip(display) < 0) return 1;
    puts("held");
    fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
  } else if (strcmp(mode, "scroll") == 0) {
    for (int notch = 0; notch < 3; ++notch) {
      org_kde_kwin_fake_input_axis(input, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                   wl_fixed_from_int(kNotch));
    }
  } else {
    const uint32_t held[][2] = {{kKeyEnter, kDown}, {kKeyEnter, kUp}};
    pausedKeys(display, input, held, 2);
  }
  const bool done = wl_display_roundtrip(display) >= 0;
  wl_display_disconnect(display);
  return done ? 0 : 1;
}
