/*
 * Runs mutter as one of the suite's desktops, with its own session bus, system bus and locale
 * service, and keeps one remote-desktop session open as the desktop's keyboard and pointer.
 * Mutter::start() goes from the buses to the locale thread to the server and ends by opening
 * devices_, so a successful start leaves input ready to use. startObserver() then drives that
 * pointer to bring a new window into focus. The locale thread and the caller share only
 * stopLocale_ while it runs, and stop() has to join it.
 */
#include "mutter_session.h"

#include <stdarg.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace gnome_test {

std::string Mutter::unavailable() const {
  for (const char* program : {"mutter", "dbus-daemon"}) {
    if (desktop_test::findProgram(program).empty()) {
      return std::string(program) + " is not installed (tests/run.sh installs it)";
    }
  }
  return "";
}

bool Mutter::start(std::string* why) {
  if (!makeDirectory("keypress-gnome", why)) return false;
  bus_ = "unix:path=" + directory() + "/bus";
  const std::string systemBus = "unix:path=" + directory() + "/system-bus";
  const std::vector<std::string> environment = {
      "HOME=" + directory(), "XDG_RUNTIME_DIR=" + directory(),
      "DBUS_SESSION_BUS_ADDRESS=" + bus_, "GSETTINGS_BACKEND=memory"};
  if (!startBus(bus_, environment, why) || !startBus(systemBus, environment, why)) {
    *why += "\nthe session wrote:\n" + log();
    stop();
    return false;
  }
  // The system bus, with the locale service on it.
  sd_bus* localeBus = nullptr;
  // Done before the server starts, so that the name already has an owner when mutter asks for its
  // layout.
  if (sd_bus_new(&localeBus) < 0 || sd_bus_set_address(localeBus, systemBus.c_str()) < 0 ||
      sd_bus_set_bus_client(localeBus, 1) < 0 || sd_bus_start(localeBus) < 0 ||
      sd_bus_request_name(localeBus, "org.freedesktop.locale1", 0) < 0) {
    *why = "cannot serve the locale service on the private system bus";
    if (localeBus != nullptr) sd_bus_flush_close_unref(localeBus);
    stop();
    return false;
  }
  // Lowered before the thread exists, because an earlier stop() leaves it true and the loop would
  // then not run. From here on localeBus belongs to the thread, which closes it.
  stopLocale_ = false;
  locale_ = std::thread(&Mutter::serveLocale, this, localeBus);
  desktop_test::ChildSpec plan = desktop_test::specOf(
      {desktop_test::findProgram("mutter"), "--headless", "--wayland", "--no-x11",
       "--virtual-monitor", "1024x768", "--wayland-display", "wayland-gnome"},
      environment);
  plan.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBus);
  // Holds back an inherited system bus address, so that the private one pushed above is what
  // mutter gets.
  plan.withheld.push_back("DBUS_SYSTEM_BUS_ADDRESS=");
  // Kept in a local until the whole chain below has succeeded. The order matters: the server, then
  // its socket, then the remote-desktop session, then a Shift press and release, which types
  // nothing and leaves no key held.
  const std::string socket = directory() + "/wayland-gnome";
  // Its remote-desktop interface comes up with the socket: the desktop's
  // devices opening proves it. Their keyboard joins the seat with its first
  // key.
  if (startServer(plan, why) && desktop_test::waitUntilWaylandAnswers(socket, server(), 10000, why) &&
      devices_.open(bus_, why) && devices_.key(0xffe1 /* Shift_L */, true) &&
      devices_.key(0xffe1, false)) {
    socket_ = socket;
    return true;
  }
  *why += "\nmutter is not ready; it wrote:\n" + log();
  stop();
  return false;
}

// The devices close while mutter and its bus are still up, and the locale thread is joined before
// Desktop::stop() runs. The destructor comes through here too: destroying a locale_ that is still
// joinable would end the program.
void Mutter::stop() {
  devices_.close();
  stopLocale_ = true;
  if (locale_.joinable()) locale_.join();
  Desktop::stop();
  bus_.clear();
}

bool Mutter::startObserver(desktop_test::Observer* observer, std::string* why) {
  std::atomic<bool> started{false};
  std::thread nudge([this, &started] {
    // To the top left corner, then to the middle of the monitor.
    devices_.movePointer(-4096, -4096);
    // From the corner (0, 0) this lands on (512, 384), the middle of the 1024x768 monitor.
    devices_.movePointer(512, 384);
    // Steps right and left by turns, so the pointer stays within a pixel of the middle while the
    // window appears: 50 steps of 100 ms, about 5 s. This thread uses the devices' connection
    // meanwhile, so no other thread may.
    for (int i = 0; i < 50 && !started; ++i) {
      devices_.movePointer(i % 2 == 0 ? 1 : -1, 0);
      usleep(100000);
    }
  });
  const bool focused = observer->start(socket(), why);
  // Set on failure as well, to end the nudging early. The join has to come before the return,
  // since the thread refers to this local flag.
  started = true;
  nudge.join();
  return focused;
}

namespace {

// What the locale service says, as systemd-localed's properties.
int localeProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                   void* userdata, sd_bus_error*) {
  const auto* layout = static_cast<const std::pair<std::string, std::string>*>(userdata);
  const std::string name = property;
  const std::string value =
      name == "X11Layout" ? layout->first : name == "X11Variant" ? layout->second : "";
  return sd_bus_message_append(reply, "s", value.c_str());
}

const sd_bus_vtable kLocaleVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("X11Layout", "s", localeProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("X11Variant", "s", localeProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("X11Options", "s", localeProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("X11Model", "s", localeProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

}  // namespace

void Mutter::serveLocale(sd_bus* bus) {
  // The slot keeps the address of this pair while the object is registered, so it is released
  // below before the pair goes out of scope.
  std::pair<std::string, std::string> layout = {layout_, variant_};
  sd_bus_slot* slot = nullptr;
  sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/locale1", "org.freedesktop.locale1",
                           kLocaleVtable, &layout);
  while (!stopLocale_) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) break;
    if (processed == 0) sd_bus_wait(bus, 100000);
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
}

bool DesktopDevices::open(const std::string& bus, std::string* why) {
  close();
  if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, bus.c_str()) < 0 ||
      sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
    *why = "cannot connect to the session bus " + bus;
    close();
    return false;
  }
  for (int tries = 0; tries < 100; ++tries) {
    sd_bus_error error = {nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL is a C compound literal
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(
        bus_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession", &error, &reply, "");
    const char* path = nullptr;
    if (result >= 0 && sd_bus_message_read(reply, "o", &path) >= 0) session_ = path;
    *why = error.message != nullptr ? error.message : "";
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (!session_.empty()) return call("Start", "");
    usleep(50000);
  }
  *why = "mutter made no remote-desktop session: " + *why;
  close();
  return false;
}

void DesktopDevices::close() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
  session_.clear();
}

// `types` is a D-Bus signature, and the arguments have to match it in number and C type, which the
// compiler does not check: "dd" takes two doubles, "" none. The call blocks for mutter's reply, so
// successive events go out in order.
bool DesktopDevices::call(const char* member, const char* types, ...) {
  if (bus_ == nullptr || session_.empty()) return false;
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_call(bus_, &message, "org.gnome.Mutter.RemoteDesktop",
                                     session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                                     member) < 0) {
    return false;
  }
  va_list arguments;
  va_start(arguments, types);
  const int appended = sd_bus_message_appendv(message, types, arguments);
  va_end(arguments);
  sd_bus_error error = {nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL is a C compound literal
  const int result = appended < 0 ? appended : sd_bus_call(bus_, message, 0, &error, nullptr);
  sd_bus_error_free(&error);
  sd_bus_message_unref(message);
  return result >= 0;
}

bool DesktopDevices::movePointer(double dx, double dy) {
  return call("NotifyPointerMotionRelative", "dd", dx, dy);
}

bool DesktopDevices::key(uint32_t keysym, bool down) {
  // sd-bus reads a "b" from the variable arguments as an int, hence the cast.
  return call("NotifyKeyboardKeysym", "ub", keysym, static_cast<int>(down));
}

}  // namespace gnome_test
