/*
 * Brings up a headless mutter on private buses, and talks to it as a desktop's keyboard and
 * pointer would. Mutter::start() builds the parts in the order they depend on each other: runtime
 * directory, session bus, system bus, a thread answering locale queries there, then mutter, with a
 * throwaway DesktopDevices to prove the result. stop() takes them down starting with mutter.
 * DesktopDevices sends its input through call(), which needs the session path that open() obtains.
 * startTool() and runTool() launch the tool with the environment the caller passes.
 */
#include "mutter_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace gnome_test {
namespace {

using wayland_test::findProgram;
using wayland_test::removeTree;

// The session's own children: HOME and the settings backend are the
// fixture's to give.
keypress_test::ChildSpec specOf(const std::vector<std::string>& argv,
                                std::vector<std::string> environment) {
  return wayland_test::specOf(argv, std::move(environment), {"HOME=", "GSETTINGS_BACKEND="});
}

bool isSocket(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// processWait() with a wait of 0 only asks whether the child has ended. A null child counts as
// dead, which lets stop() ask about processes that were not started.
bool alive(RunningChild* child) {
  ChildEnding ending;
  return child != nullptr && !keypress_test::processWait(child, 0, &ending);
}

}  // namespace

std::string Mutter::unavailable() {
  for (const char* program : {"mutter", "dbus-daemon"}) {
    if (findProgram(program).empty()) {
      return std::string(program) + " is not installed (tests/run.sh installs it)";
    }
  }
  return "";
}

bool Mutter::start(std::string* why, const std::string& layout, const std::string& variant) {
  char pattern[] = "/tmp/keypress-gnome.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return false;
  }
  directory_ = pattern;
  chmod(directory_.c_str(), 0700);
  logFile_ = directory_ + ".log";
  // Both buses and mutter write to this one file; O_APPEND puts each write at the end instead of
  // over another's. The log lies beside the directory, not in it, so stop() unlinks it separately.
  const int logFd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    *why = "cannot open " + logFile_;
    return false;
  }
  const std::string busPath = directory_ + "/bus";
  bus_ = "unix:path=" + busPath;
  const std::vector<std::string> environment = {
      "HOME=" + directory_, "XDG_RUNTIME_DIR=" + directory_, "DBUS_SESSION_BUS_ADDRESS=" + bus_,
      "GSETTINGS_BACKEND=memory"};
  keypress_test::ChildSpec busPlan = specOf(
      {findProgram("dbus-daemon"), "--session", "--nofork", "--nopidfile", "--address=" + bus_},
      environment);
  busPlan.plugs = {keypress_test::Stream::kDevNull, keypress_test::Plug::file(logFd),
                   keypress_test::Plug::file(logFd)};
  busDaemon_ = std::make_unique<RunningChild>();
  if (!keypress_test::processStart(busPlan, busDaemon_.get(), why)) {
    close(logFd);
    busDaemon_.reset();
    return false;
  }
  // At most 500 polls of 10 ms, 5 s in all. Running out is not an error here: a bus that did not
  // come up shows later, when a connection to it fails.
  for (int waited = 0; waited < 5000 && !isSocket(busPath); waited += 10) usleep(10000);
  // The system bus, with the locale service on it.
  const std::string systemBusPath = directory_ + "/system-bus";
  const std::string systemBus = "unix:path=" + systemBusPath;
  keypress_test::ChildSpec systemBusPlan = busPlan;
  // Relies on --address being the last argument of busPlan; an option added after it there would
  // be overwritten instead.
  systemBusPlan.argv.back() = "--address=" + systemBus;
  systemBusDaemon_ = std::make_unique<RunningChild>();
  if (!keypress_test::processStart(systemBusPlan, systemBusDaemon_.get(), why)) {
    close(logFd);
    systemBusDaemon_.reset();
    return false;
  }
  for (int waited = 0; waited < 5000 && !isSocket(systemBusPath); waited += 10) usleep(10000);
  layout_ = layout;
  variant_ = variant;
  sd_bus* localeBus = nullptr;
  // The name is owned before mutter starts, so that mutter finds the service when it looks for its
  // layout. The chain stops at the first failing step, and localeBus is still null if sd_bus_new()
  // itself failed.
  if (sd_bus_new(&localeBus) < 0 || sd_bus_set_address(localeBus, systemBus.c_str()) < 0 ||
      sd_bus_set_bus_client(localeBus, 1) < 0 || sd_bus_start(localeBus) < 0 ||
      sd_bus_request_name(localeBus, "org.freedesktop.locale1", 0) < 0) {
    *why = "cannot serve the locale service on the private system bus";
    if (localeBus != nullptr) sd_bus_flush_close_unref(localeBus);
    close(logFd);
    return false;
  }
  // stop() leaves the flag true, so it is lowered before the thread starts; otherwise
  // serveLocale() would skip its loop. The thread takes over localeBus and closes it, and it
  // copies layout_ and variant_, which therefore have to be set by now.
  stopLocale_ = false;
  locale_ = std::thread(&Mutter::serveLocale, this, localeBus);
  keypress_test::ChildSpec plan =
      specOf({findProgram("mutter"), "--headless", "--wayland", "--no-x11", "--virtual-monitor",
              "1024x768", "--wayland-display", "wayland-gnome"},
             environment);
  plan.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBus);
  plan.withheld.push_back("DBUS_SYSTEM_BUS_ADDRESS=");
  plan.plugs = busPlan.plugs;
  mutter_ = std::make_unique<RunningChild>();
  const bool started = keypress_test::processStart(plan, mutter_.get(), why);
  close(logFd);
  if (!started) {
    mutter_.reset();
    return false;
  }
  socket_ = directory_ + "/wayland-gnome";
  // Waits about 10 s (500 rounds of 20 ms) for the socket, and gives up early when mutter has
  // died. Once the socket is there, probe.open() does its own retrying, and its failure is final.
  for (int waited = 0; waited < 10000; waited += 20) {
    if (isSocket(socket_)) {
      // Its remote-desktop interface comes up with the socket: a session
      // made and dropped proves it.
      DesktopDevices probe;
      if (probe.open(bus_, why)) return true;
      break;
    }
    if (!running()) break;
    usleep(20000);
  }
  *why += "\nmutter is not ready; it wrote:\n" + log();
  stop();
  return false;
}

namespace {

// What the locale service says, as systemd-localed's properties.
int localeProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                   void* userdata, sd_bus_error*) {
  // The vtable entries have offset 0, so userdata is the pair registered in serveLocale(). With
  // "us" and "dvorak", X11Layout answers "us", X11Variant "dvorak", and X11Options and X11Model
  // the empty string.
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
  std::pair<std::string, std::string> layout = {layout_, variant_};
  sd_bus_slot* slot = nullptr;
  sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/locale1", "org.freedesktop.locale1",
                           kLocaleVtable, &layout);
  while (!stopLocale_) {
    // A positive result means some work was done and more may be queued, so the loop goes round
    // without waiting. On 0 it sleeps for 100000 microseconds at most, so an idle thread notices
    // stopLocale_ within about 100 ms.
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) break;
    if (processed == 0) sd_bus_wait(bus, 100000);
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
}

// Reads the file afresh on each call. Once stop() has cleared logFile_ the open fails and the
// result is empty, so start() collects the log before it calls stop().
std::string Mutter::log() const {
  std::ifstream file(logFile_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool Mutter::running() { return alive(mutter_.get()); }

void Mutter::signal(int sig) {
  if (!running()) return;
  if (sig == SIGKILL) {
    keypress_test::processTerminate(mutter_.get(), SIGKILL, 5000);
  } else {
    kill(mutter_->pid(), sig);
  }
}

void Mutter::stop() {
  if (running()) {
    // A mutter halted with signal(SIGSTOP) would not act on SIGTERM until continued.
    kill(mutter_->pid(), SIGCONT);
    keypress_test::processTerminate(mutter_.get(), SIGTERM, 3000);
  }
  mutter_.reset();
  stopLocale_ = true;
  // Joined while the system bus still runs under the thread's connection. The thread is not
  // joinable when start() failed before creating it.
  if (locale_.joinable()) locale_.join();
  if (alive(systemBusDaemon_.get())) {
    keypress_test::processTerminate(systemBusDaemon_.get(), SIGTERM, 3000);
  }
  systemBusDaemon_.reset();
  if (alive(busDaemon_.get())) keypress_test::processTerminate(busDaemon_.get(), SIGTERM, 3000);
  busDaemon_.reset();
  if (!logFile_.empty()) unlink(logFile_.c_str());
  logFile_.clear();
  removeTree(directory_);
  directory_.clear();
  socket_.clear();
  bus_.clear();
}

// ---------------------------------------------------------------------------

bool DesktopDevices::open(const std::string& bus, std::string* why) {
  close();
  if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, bus.c_str()) < 0 ||
      sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
    *why = "cannot connect to the session bus " + bus;
    close();
    return false;
  }
  // Up to 100 tries 50 ms apart, about 5 s plus the time of the calls. The path and the error text
  // belong to reply and error, so both are copied into strings before those are freed.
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
  return call("NotifyKeyboardKeysym", "ub", keysym, static_cast<int>(down));
}

// ---------------------------------------------------------------------------

bool startTool(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, RunningChild* tool,
               std::string* why) {
  std::vector<std::string> argv = {KEYPRESS_TOOL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return keypress_test::processStart(specOf(argv, environment), tool, why);
}

ChildEnding runTool(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
  RunningChild tool;
  std::string why;
  // A tool that could not be started also comes back as an ending, with the reason in the third
  // text, the place of stream 2.
  if (!startTool(arguments, environment, &tool, &why)) {
    ChildEnding ending;
    ending.written = {"", "", why};
    return ending;
  }
  return keypress_test::processFinish(&tool, 30000);
}

}  // namespace gnome_test
