#include "headless_compositor.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace desktop_test {
namespace {

const char* programOf(CompositorKind kind) {
  return kind == CompositorKind::kSway ? "sway" : "weston";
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

std::string Compositor::unavailable() const {
  if (findProgram(programOf(kind_)).empty()) {
    return std::string(programOf(kind_)) + " is not installed (tests/run.sh installs it)";
  }
  if (geteuid() == 0 && getpwnam("nobody") == nullptr) {
    return "running as root, and there is no user 'nobody' to run the compositor as";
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
  const std::string config = directory() + "/config";
  std::vector<std::string> argv = {findProgram("weston"), "--backend=headless-backend.so",
                                   "--socket=wayland-weston", "--idle-time=0"};
  if (kind_ == CompositorKind::kSway) argv = {findProgram("sway"), "-c", config};
  ChildSpec plan = specOf(
      argv, {"HOME=" + directory(), "XDG_RUNTIME_DIR=" + directory(), "WLR_BACKENDS=headless",
             "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
      {"WLR_"});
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
  std::ofstream(config) << "# no bindings, no bar: nothing but the observer's window\n";
  if (!startServer(plan, why)) {
    stop();
    return false;
  }
  // It names its socket itself (wayland-0, ...): the first there is, once
  // made, must answer.
  for (int waited = 0; waited < 10000 && socket_.empty() && running(); waited += 20) {
    socket_ = findSocket(directory());
    if (socket_.empty()) usleep(20000);
  }
  if (socket_.empty()) {
    *why = std::string(programOf(kind_)) + " made no socket";
  } else if (waitUntilWaylandAnswers(socket_, server(), 10000, why)) {
    return true;
  }
  *why += "; it wrote:\n" + log();
  stop();
  return false;
}

}  // namespace desktop_test
