// The GNOME floor: what any tool that posts through mutter's remote-desktop
// interface must do, and nothing more. It opens the session bus, creates a
// remote-desktop session, starts it, makes its calls (each answered by
// mutter, so that a pause after one starts once mutter has the event, as
// the tool's do) and stops the session. It presses fixed evdev key codes
// (NotifyKeyboardKeycode) and links libsystemd the usual way. bench/gnome.sh
// times it beside the tool's own runs.
//
//   keypress-gnome-floor key      Return held 15 ms
//   keypress-gnome-floor chord    a paste's four events (Control down, V down,
//                                 V up, Control up), 15 ms apart
//   keypress-gnome-floor scroll   three discrete wheel steps down
//
// Exit status 0 when every call was answered, 1 otherwise.
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

namespace {

constexpr char kService[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kSessionInterface[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr unsigned kKeyEnter = 28, kKeyLeftControl = 29, kKeyV = 47;  // evdev

// Calls `method` on the session with no arguments; whether mutter answered.
bool callSession(sd_bus* bus, const char* session, const char* method) {
  return sd_bus_call_method(bus, kService, session, kSessionInterface, method, nullptr,
                            nullptr, "") >= 0;
}

bool pressKeys(sd_bus* bus, const char* session, const unsigned (*events)[2], int count) {
  const timespec pause = {0, 15000000};
  for (int i = 0; i < count; ++i) {
    if (i > 0) nanosleep(&pause, nullptr);
    if (sd_bus_call_method(bus, kService, session, kSessionInterface, "NotifyKeyboardKeycode",
                           nullptr, nullptr, "ub", events[i][0], events[i][1]) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "key";
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    fputs("gnome-floor: no session bus\n", stderr);
    return 1;
  }
  sd_bus_message* reply = nullptr;
  const char* path = nullptr;
  if (sd_bus_call_method(bus, kService, "/org/gnome/Mutter/RemoteDesktop", kService,
                         "CreateSession", nullptr, &reply, "") < 0 ||
      sd_bus_message_read(reply, "o", &path) < 0) {
    fputs("gnome-floor: no remote-desktop session\n", stderr);
    return 1;
  }
  char session[256];
  snprintf(session, sizeof session, "%s", path);
  sd_bus_message_unref(reply);
  bool answered = callSession(bus, session, "Start");
  if (answered && strcmp(mode, "chord") == 0) {
    const unsigned chord[][2] = {{kKeyLeftControl, 1}, {kKeyV, 1}, {kKeyV, 0}, {kKeyLeftControl, 0}};
    answered = pressKeys(bus, session, chord, 4);
  } else if (answered && strcmp(mode, "scroll") == 0) {
    for (int step = 0; step < 3 && answered; ++step) {
      answered = sd_bus_call_method(bus, kService, session, kSessionInterface,
                                    "NotifyPointerAxisDiscrete", nullptr, nullptr, "ui", 0u,
                                    1) >= 0;
    }
  } else if (answered) {
    const unsigned held[][2] = {{kKeyEnter, 1}, {kKeyEnter, 0}};
    answered = pressKeys(bus, session, held, 2);
  }
  answered = callSession(bus, session, "Stop") && answered;
  sd_bus_flush_close_unref(bus);
  return answered ? 0 : 1;
}
