#include "headless_compositor.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace desktop_test {
namespace {

// Each compositor: its program, the desktop it is to the shared cases, and
// which script installs it.
struct CompositorRow {
  CompositorKind kind;
  const char* program;
  DesktopKind desktop;
  const char* installedBy;
};

constexpr char kRunScript[] = "tests/run.sh";
constexpr char kDebian13Script[] = "tests/debian13/run.sh, in its Debian 13 root";
constexpr char kSidScript[] = "tests/debian_sid/run.sh, in its Debian sid root";
constexpr char kHyprlandScript[] = "tests/debian_sid/hyprland.sh, in its emulated machine";

constexpr CompositorRow kCompositors[] = {
    {CompositorKind::kSway, "sway", DesktopKind::kSway, kRunScript},
    {CompositorKind::kWeston, "weston", DesktopKind::kWeston, kRunScript},
    {CompositorKind::kLabwc, "labwc", DesktopKind::kLabwc, kDebian13Script},
    {CompositorKind::kCage, "cage", DesktopKind::kCage, kDebian13Script},
    {CompositorKind::kPhoc, "phoc", DesktopKind::kPhoc, kDebian13Script},
    {CompositorKind::kWayfire, "wayfire", DesktopKind::kWayfire, kSidScript},
    {CompositorKind::kMiriway, "miriway-shell", DesktopKind::kMiriway, kSidScript},
    {CompositorKind::kMiriwayKeyboardOnly, "miriway-shell", DesktopKind::kMiriway, kSidScript},
    {CompositorKind::kMiriwayPointerOnly, "miriway-shell", DesktopKind::kMiriway, kSidScript},
    {CompositorKind::kHyprland, "Hyprland", DesktopKind::kHyprland, kHyprlandScript},
};

const CompositorRow& rowOf(CompositorKind kind) {
  for (const CompositorRow& row : kCompositors) {
    if (row.kind == kind) return row;
  }
  return kCompositors[0];
}

const char* programOf(CompositorKind kind) { return rowOf(kind).program; }

// labwc's own configuration: one binding nobody presses, since any binding
// replaces labwc's defaults (its Alt-Left would take `key arrow-left alt`),
// and the cursor put on the observer's window as it maps, so that the wheel
// reaches it.
constexpr char kLabwcConfiguration[] = R"(<?xml version="1.0"?>
<labwc_config>
  <keyboard>
    <keybind key="W-F12"><action name="None"/></keybind>
  </keyboard>
  <windowRules>
    <windowRule title="keypress observer">
      <action name="WarpCursor" to="window" x="center" y="center"/>
    </windowRule>
  </windowRules>
</labwc_config>
)";

// wayfire's own configuration: no plugin but the one that places new
// windows, so that no binding of its defaults (Alt-Tab, Super, ...) takes a
// run's chord, and no shell of its own is started beside the observer.
constexpr char kWayfireConfiguration[] = R"([core]
plugins = place
xwayland = false

[input]
xkb_layout = us
)";

// Miriway on the virtual output its graphics platform draws into, with no
// console and no idle blanking; Mir offers the virtual devices only when
// asked, each one named.
std::vector<std::string> miriwayCommand(const std::string& program, const std::string& extensions) {
  return {program,
          "--console-provider=none",
          "--platform-display-libs=mir:virtual",
          "--virtual-output=640x480",
          "--platform-rendering-libs=mir:egl-generic",
          "--add-wayland-extensions=" + extensions,
          "--idle-timeout=0"};
}

// Hyprland's own configuration: one small mode, nothing animated or
// blurred (a machine drawing in software draws slowly enough as it is), no
// wallpaper, and none of the default bindings (a configuration given
// replaces them).
constexpr char kHyprlandConfiguration[] = R"(hl.monitor({ output = "", mode = "640x480", position = "auto", scale = 1 })
hl.config({
    animations = { enabled = false },
    decoration = { shadow = { enabled = false }, blur = { enabled = false } },
    misc = { force_default_wallpaper = 0, disable_hyprland_logo = true },
    input = { kb_layout = "us" },
})
)";

constexpr char kVirtualKeyboard[] = "zwp_virtual_keyboard_manager_v1";
constexpr char kVirtualPointer[] = "zwlr_virtual_pointer_manager_v1";

// The command line that starts `kind` with its configuration in
// `directory`, which it also runs in.
std::vector<std::string> commandOf(CompositorKind kind, const std::string& directory) {
  const std::string program = findProgram(programOf(kind));
  switch (kind) {
    case CompositorKind::kSway:
      std::ofstream(directory + "/config")
          << "# no bindings, no bar: nothing but the observer's window\n";
      return {program, "-c", directory + "/config"};
    case CompositorKind::kLabwc:
      mkdir((directory + "/labwc").c_str(), 0755);
      std::ofstream(directory + "/labwc/rc.xml") << kLabwcConfiguration;
      return {program, "-C", directory + "/labwc"};
    case CompositorKind::kCage:
      // cage runs as long as its one client, and waits for it as it ends: an
      // idle observer, which shows nothing and leaves as cage hangs up, so
      // that the observers' windows (each filling the screen, the newest in
      // front) come and go on one session.
      return {program, "--", KEYPRESS_OBSERVER_PATH, "--idle"};
    case CompositorKind::kPhoc:
      return {program};
    case CompositorKind::kWayfire:
      std::ofstream(directory + "/wayfire.ini") << kWayfireConfiguration;
      return {program, "-c", directory + "/wayfire.ini"};
    case CompositorKind::kMiriway:
      return miriwayCommand(program, std::string(kVirtualKeyboard) + ":" + kVirtualPointer);
    case CompositorKind::kMiriwayKeyboardOnly:
      return miriwayCommand(program, kVirtualKeyboard);
    case CompositorKind::kMiriwayPointerOnly:
      return miriwayCommand(program, kVirtualPointer);
    case CompositorKind::kHyprland:
      std::ofstream(directory + "/hyprland.lua") << kHyprlandConfiguration;
      return {program, "--config", directory + "/hyprland.lua"};
    case CompositorKind::kWeston:
      break;
  }
  return {program, "--backend=headless-backend.so", "--socket=wayland-weston", "--idle-time=0"};
}

// The first socket the compositor made in its runtime directory.
std::string findSocket(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return "";
  std::string found;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat info;
    const std::string path = directory + "/" + name;
    if (name.rfind("wayland-", 0) == 0 && stat(path.c_str(), &info) == 0 &&
        S_ISSOCK(info.st_mode)) {
      found = path;
    }
  }
  closedir(listing);
  return found;
}


// Whether the user the compositor runs as (nobody when the suite runs as
// root, else the suite's own) may use `directory` as `wanted` asks (W_OK,
// X_OK): by its permission bits for nobody, which belongs to no group of
// interest, or access() for the suite's own user.
bool usableByTheCompositor(const char* directory, int wanted) {
  if (geteuid() != 0) return access(directory, wanted) == 0;
  const passwd* nobody = getpwnam("nobody");
  struct stat info;
  if (nobody == nullptr || stat(directory, &info) != 0) return false;
  mode_t bits = info.st_mode & S_IRWXO;
  if (info.st_uid == nobody->pw_uid) {
    bits = (info.st_mode & S_IRWXU) >> 6;
  } else if (info.st_gid == nobody->pw_gid) {
    bits = (info.st_mode & S_IRWXG) >> 3;
  }
  return (bits & static_cast<mode_t>(wanted)) == static_cast<mode_t>(wanted);
}

}  // namespace

DesktopKind Compositor::kind() const { return rowOf(kind_).desktop; }

bool Compositor::useLayouts(const std::string& layouts, Observer* observer, std::string* why) {
  if (observer->command("layout " + layouts, "layout")) return true;
  *why = "the observer's keyboard did not take the layouts " + layouts;
  return false;
}

bool Compositor::activateLayout(unsigned index, Observer* observer, std::string* why) {
  if (observer->command("group " + std::to_string(index), "group")) return true;
  *why = "the observer's keyboard did not state layout " + std::to_string(index);
  return false;
}

std::string Compositor::whyNoUserLayouts() const {
  if (rowOf(kind_).desktop != DesktopKind::kMiriway) return "";
  return "Miriway hands a client's keyboard a keymap of its own, not the user's keyboard's: "
         "no run there can read the user's layout";
}

int Compositor::startsWithinMs() const {
  return kind_ == CompositorKind::kHyprland ? 90000 : 10000;
}

bool Compositor::startObserver(Observer* observer, std::string* why) {
  if (kind_ == CompositorKind::kMiriwayKeyboardOnly) {
    return observer->start(socket_, why, "keyboard enter");
  }
  if (kind_ == CompositorKind::kHyprland) {
    // Busy for some seconds after it maps the window, and slow to answer
    // meanwhile: the session is a desktop at rest once that is over.
    if (!observer->start(socket_, why, "ready", 60000)) return false;
    if (waitUntilAtRest(server()->pid(), 60000)) return true;
    *why = "Hyprland was still busy a minute after it mapped the observer's window";
    return false;
  }
  return Desktop::startObserver(observer, why);
}

bool Compositor::answersBeforeTheWindowHasIt() const {
  return rowOf(kind_).desktop == DesktopKind::kMiriway;
}

bool Compositor::mayHandKeysBeforeTheirKeymap() const {
  return rowOf(kind_).desktop == DesktopKind::kMiriway;
}

int Compositor::runsAtOnceOfEachCommand() const {
  return kind_ == CompositorKind::kHyprland ? 1 : Desktop::runsAtOnceOfEachCommand();
}

int Compositor::windowPauseKeptMs() const {
  return rowOf(kind_).desktop == DesktopKind::kMiriway ? 100 : Desktop::windowPauseKeptMs();
}

std::string Compositor::unavailable() const {
  if (findProgram(programOf(kind_)).empty()) {
    return std::string(programOf(kind_)) + " is not installed (" + rowOf(kind_).installedBy +
           ", installs it)";
  }
  if (geteuid() == 0 && getpwnam("nobody") == nullptr) {
    return "running as root, and there is no user 'nobody' to run the compositor as";
  }
  if (kind_ == CompositorKind::kHyprland && access("/dev/dri/card0", R_OK | W_OK) != 0) {
    return std::string("Hyprland needs a DRM device for its buffers, and this machine has none (") +
           kHyprlandScript + ", gives it one)";
  }
  const std::string user = geteuid() == 0 ? "nobody" : "this user";
  // Its buffers are shared memory files; its runtime directory is made in
  // /tmp. Without either it starts, but never shows a window.
  if (!usableByTheCompositor("/dev/shm", W_OK | X_OK)) {
    return "/dev/shm is not writable for " + user + ", who runs the compositor";
  }
  if (!usableByTheCompositor("/tmp", X_OK)) {
    return "/tmp cannot be entered by " + user +
           ", who runs the compositor in a runtime directory there";
  }
  return "";
}

bool Compositor::start(std::string* why) {
  if (!makeDirectory("keypress-wayland", why)) return false;
  ChildSpec plan = specOf(
      commandOf(kind_, directory()), {"HOME=" + directory(), "XDG_RUNTIME_DIR=" + directory(), "WLR_BACKENDS=headless",
             "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
      {"WLR_"});
  // Hyprland takes the machine's devices itself, with no seat manager.
  if (kind_ == CompositorKind::kHyprland) plan.environment.push_back("LIBSEAT_BACKEND=noop");
  // sway refuses to run as root: as root the compositor runs as nobody, in
  // a runtime directory of its own that the tool (root) can reach too.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(directory().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      *why = "cannot hand the runtime directory to nobody";
      stop();
      return false;
    }
    plan.runAs = ChildSpec::Identity{nobody->pw_uid, nobody->pw_gid};
  }
  if (!startServer(plan, why)) {
    stop();
    return false;
  }
  // It names its socket itself (wayland-0, ...): the first there is, once
  // made, must answer.
  const int withinMs = startsWithinMs();
  for (int waited = 0; waited < withinMs && socket_.empty() && running(); waited += 20) {
    socket_ = findSocket(directory());
    if (socket_.empty()) usleep(20000);
  }
  if (socket_.empty()) {
    *why = std::string(programOf(kind_)) + " made no socket";
  } else if (waitUntilWaylandAnswers(socket_, server(), withinMs, why)) {
    return true;
  }
  *why += "; it wrote:\n" + log();
  stop();
  return false;
}

}  // namespace desktop_test
