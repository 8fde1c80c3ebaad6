// The desktops' observer on an X display: the device events the server
// processes, written one line each on standard output in the words of the
// Wayland observer (tests/wayland/observer.cpp), so that the cases every
// desktop shares read them alike:
//
//   ready                                  watching, once asked for devices
//   key <keysym> <down|up> <mods> <code>   mods: shift+ctrl+alt+super, then
//                                          lock, mod2, mod3, mod5, or "-"
//   button <n> <down|up>
//   axis <vertical|horizontal> <1|-1> <mods>   a wheel button's press and
//                                          release, 1 down or right
//   synced                                 answer to "sync"
//   display gone                           the server hung up
//
// The keysym is the one the server's keyboard mapping gives the key with
// the modifiers in effect (level 2 while Shift is), the modifiers those of
// the event: in effect as the server processed it, before it took effect.
// It watches the events the root window gets (x_observer.h), where the
// keyboard focus and the pointer are on a display with no other window.
// Commands on standard input, one per line: `sync` (every event the server
// processed before it has been written) and `devices` (an X display has its
// own: answered `devices`, then `ready`).
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include "x_observer.h"

namespace {

using x11_test::DeviceEvent;
using x11_test::EventObserver;

void say(const std::string& line) { printf("%s\n", line.c_str()); }

std::string modifiersOf(uint16_t state) {
  static const std::pair<uint16_t, const char*> kNames[] = {
      {XCB_MOD_MASK_SHIFT, "shift"}, {XCB_MOD_MASK_CONTROL, "ctrl"}, {XCB_MOD_MASK_1, "alt"},
      {XCB_MOD_MASK_4, "super"},     {XCB_MOD_MASK_LOCK, "lock"},    {XCB_MOD_MASK_2, "mod2"},
      {XCB_MOD_MASK_3, "mod3"},      {XCB_MOD_MASK_5, "mod5"}};
  std::string mods;
  for (const auto& [mask, name] : kNames) {
    if (state & mask) mods += (mods.empty() ? "" : "+") + std::string(name);
  }
  return mods.empty() ? "-" : mods;
}

std::string keysymName(EventObserver& observer, const DeviceEvent& event) {
  uint32_t keysym = 0;
  if (event.state & XCB_MOD_MASK_SHIFT) keysym = observer.keysymOf(event.detail, 1);
  if (keysym == 0) keysym = observer.keysymOf(event.detail, 0);
  char name[64];
  if (keysym == 0 || xkb_keysym_get_name(keysym, name, sizeof name) <= 0) {
    return "no-keysym:" + std::to_string(event.detail);
  }
  return name;
}

// Writes each event from the `*written`-th on; `down` is the buttons down.
void writeNew(EventObserver& observer, size_t* written, std::set<uint8_t>* down) {
  for (const DeviceEvent& event : observer.eventsFrom(*written)) {
    ++*written;
    const bool press = x11_test::isPress(event);
    const char* transition = press ? " down " : " up ";
    if (x11_test::isKeyEvent(event)) {
      say("key " + keysymName(observer, event) + transition + modifiersOf(event.state) + " " +
          std::to_string(event.detail));
      continue;
    }
    say("button " + std::to_string(event.detail) + (press ? " down" : " up"));
    if (press) {
      down->insert(event.detail);
    } else if (down->erase(event.detail) != 0 && event.detail >= 4 && event.detail <= 7) {
      say(std::string("axis ") + (event.detail <= 5 ? "vertical " : "horizontal ") +
          (event.detail % 2 == 1 ? "1 " : "-1 ") + modifiersOf(event.state));
    }
  }
  fflush(stdout);
}

}  // namespace

int main() {
  const char* display = getenv("DISPLAY");
  EventObserver observer;
  std::string why;
  if (display == nullptr || !observer.open(display, &why) ||
      !observer.start(&why, EventObserver::Copies::kDeliveredOnly)) {
    fprintf(stderr, "observer: %s\n", why.c_str());
    return 1;
  }
  size_t written = 0;
  std::set<uint8_t> buttonsDown;
  std::string input;
  for (;;) {
    pollfd commands = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&commands, 1, 5);
    writeNew(observer, &written, &buttonsDown);
    if (observer.lost()) {
      say("display gone");
      fflush(stdout);
      return 0;
    }
    if (ready <= 0) continue;
    char chunk[256];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) return 0;
    input.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
      const std::string line = input.substr(0, end);
      if (line == "sync") {
        // A server that has gone answers no sync: the loop says so.
        if (observer.caughtUp()) {
          writeNew(observer, &written, &buttonsDown);
          say("synced");
        }
      } else if (line == "devices") {
        say("devices");
        say("ready");
      } else {
        say("unknown command " + line);
      }
      fflush(stdout);
    }
  }
}
