/*
 * Runs the parts of an end-to-end Wayland test as child processes and turns the observer's text
 * output into values a test can compare. A test starts a Compositor, hands its socket path to an
 * Observer and to the tool, then reads the lines the observer wrote. The launches share specOf(),
 * which withholds the session variables and ties each child to the suite's life. An Observer has
 * its own reader thread, which shares the collected lines and the ended flag with the test's
 * thread under one mutex. Callers take mark() before an action and look only at lines from there
 * on.
 */
#include "wayland_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace wayland_test {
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
    // The socket test matters because libwayland keeps a regular lock file beside the socket, such
    // as wayland-1.lock next to wayland-1, and its name has the same prefix.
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
  // access() answers for the calling user, so it is of use only when the compositor runs as that
  // same user. Root would pass nearly every check that nobody fails.
  if (geteuid() != 0) return access(directory, wanted) == 0;
  const passwd* nobody = getpwnam("nobody");
  struct stat info;
  if (nobody == nullptr || stat(directory, &info) != 0) return false;
  mode_t bits = info.st_mode & S_IRWXO;
  if (info.st_uid == nobody->pw_uid) {
    // Shifted down, the owner's bits line up with W_OK (2) and X_OK (1). As in the kernel, exactly
    // one class counts: an owner without write permission is refused even if others have it.
    bits = (info.st_mode & S_IRWXU) >> 6;
  } else if (info.st_gid == nobody->pw_gid) {
    bits = (info.st_mode & S_IRWXG) >> 3;
  }
  // All the wanted bits must be there. A root-owned directory of mode 0755 leaves nobody 5, and 5
  // & 3 is 1, not the 3 of W_OK | X_OK, so it is refused; mode 01777 leaves 7 and passes.
  return (bits & static_cast<mode_t>(wanted)) == static_cast<mode_t>(wanted);
}

}  // namespace

// Looks in fixed folders and ignores PATH, so the environment of whoever runs the suite cannot
// change which program is used. The first executable match wins.
std::string findProgram(const std::string& name) {
  for (const char* directory : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(directory) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

void removeTree(const std::string& directory) {
  if (directory.empty()) return;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    struct stat info;
    // lstat() does not follow links, so a symbolic link to a directory is unlinked as an entry and
    // the tree it points to stays untouched.
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      removeTree(path);
    } else {
      unlink(path.c_str());
    }
  }
  closedir(listing);
  // rmdir() removes only an empty directory, so it has to come after the loop, and the directory
  // stays if an entry could not be deleted.
  rmdir(directory.c_str());
}

// Runs in the child. The setting survives the exec of an ordinary program, but Linux ties it to
// the thread that created the child: when that thread ends, the child is killed even though the
// suite goes on.
void dieWithTheSuite() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

// `argv` must not be empty, since its first element is also the program to run. Callers may still
// add to the returned plan, as Compositor::start() does with its identity and plugs.
keypress_test::ChildSpec specOf(const std::vector<std::string>& argv,
                                std::vector<std::string> environment,
                                const std::vector<std::string>& alsoWithheld) {
  keypress_test::ChildSpec plan;
  plan.program = argv[0];
  plan.argv = argv;
  plan.withheld = keypress_test::sessionVariables();
  plan.withheld.insert(plan.withheld.end(), alsoWithheld.begin(), alsoWithheld.end());
  plan.environment = std::move(environment);
  plan.inChild = dieWithTheSuite;
  return plan;
}

std::string Compositor::unavailable(CompositorKind kind) {
  if (findProgram(programOf(kind)).empty()) {
    return std::string(programOf(kind)) + " is not installed (tests/run.sh installs it)";
  }
  // Comes before the directory checks, because usableByTheCompositor() also returns false when
  // nobody is missing and the reason given would then be the wrong one.
  if (geteuid() == 0 && getpwnam("nobody") == nullptr) {
    return "running as root, and there is no user 'nobody' to run the compositor as";
  }
  const std::string user = geteuid() == 0 ? "nobody" : "this user";
  // Its buffers are shared memory files; its runtime directory is made in
  // /tmp. Without either it starts, but never shows a window.
  if (!usableByTheCompositor("/dev/shm", W_OK | X_OK)) {
    return "/dev/shm is not writable for " + user + ", who runs the compositor";
  }
  // Only entering /tmp is asked for: the suite itself makes the runtime directory there and then
  // hands it over.
  if (!usableByTheCompositor("/tmp", X_OK)) {
    return "/tmp cannot be entered by " + user +
           ", who runs the compositor in a runtime directory there";
  }
  return "";
}

bool Compositor::start(CompositorKind kind, std::string* why) {
  // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/keypress-wayland.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "mkdtemp failed";
    return false;
  }
  directory_ = pattern;
  const std::string config = directory_ + "/config";
  std::vector<std::string> argv = {findProgram("weston"), "--backend=headless-backend.so",
                                   "--socket=wayland-weston", "--idle-time=0"};
  // Replaces the whole weston command line, so it does not matter that findProgram("weston") gave
  // "" on a machine that has only sway.
  if (kind == CompositorKind::kSway) argv = {findProgram("sway"), "-c", config};
  keypress_test::ChildSpec plan =
      specOf(argv, {"HOME=" + directory_, "XDG_RUNTIME_DIR=" + directory_,
                    "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
  plan.withheld.insert(plan.withheld.end(), {"HOME=", "XDG_RUNTIME_DIR=", "WLR_"});
  // sway refuses to run as root: as root the compositor runs as nobody, in
  // a runtime directory of its own that the tool (root) can reach too.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(directory_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      *why = "cannot hand the runtime directory to nobody";
      return false;
    }
    plan.runAs = keypress_test::ChildSpec::Identity{nobody->pw_uid, nobody->pw_gid};
  }
  chmod(directory_.c_str(), 0700);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the compositor starts. Only sway is told to read it.
  std::ofstream(config) << "# no bindings, no bar: nothing but the observer's window\n";
  // Its output goes to a file, read only when a test fails: nobody drains
  // it as it comes.
  logFile_ = directory_ + ".log";
  // Opened by the suite itself, so the compositor's user needs no right to create files beside the
  // directory. Standard output and standard error share this one descriptor, and appending keeps
  // them in the order written.
  const int logFd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    *why = "cannot open " + logFile_;
    return false;
  }
  plan.plugs = {keypress_test::Stream::kDevNull, keypress_test::Plug::file(logFd),
                keypress_test::Plug::file(logFd)};
  process_ = std::make_unique<RunningChild>();
  const bool started = keypress_test::processStart(plan, process_.get(), why);
  // The suite's own copy is no longer needed once the child has been started, and it is closed
  // whether or not the start succeeded.
  close(logFd);
  if (!started) {
    process_.reset();
    return false;
  }
  // 500 rounds of 20 ms, so about ten seconds at most. A compositor that has already exited ends
  // the wait early.
  for (int waited = 0; waited < 10000; waited += 20) {
    socket_ = findSocket(directory_);
    if (!socket_.empty()) return true;
    if (!running()) break;
    usleep(20000);
  }
  *why = std::string(programOf(kind)) + " made no socket; it wrote:\n" + log();
  // Has to follow the call to log() above, because stop() deletes the log file.
  stop();
  return false;
}

std::string Compositor::log() const {
  std::ifstream file(logFile_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Polls with a timeout of zero, so it returns at once. It is false before start() and after
// stop().
bool Compositor::running() {
  ChildEnding ending;
  return process_ != nullptr && !keypress_test::processWait(process_.get(), 0, &ending);
}

void Compositor::signal(int sig) {
  // Keeps a signal from going to a process that has already ended, whose number could by then
  // belong to another.
  if (!running()) return;
  if (sig == SIGKILL) {
    keypress_test::processTerminate(process_.get(), SIGKILL, 5000);
  } else {
    kill(process_->pid(), sig);
  }
}

void Compositor::stop() {
  if (running()) {
    // A test may have stopped the compositor with SIGSTOP. A stopped process does not act on
    // SIGTERM until it is continued.
    kill(process_->pid(), SIGCONT);
    keypress_test::processTerminate(process_.get(), SIGTERM, 3000);
  }
  // The files go only after the process has been dealt with, so that it does not write into a
  // directory being removed. Clearing the names makes a second call harmless, and the destructor
  // makes one after an explicit stop().
  process_.reset();
  if (!logFile_.empty()) unlink(logFile_.c_str());
  logFile_.clear();
  removeTree(directory_);
  directory_.clear();
  socket_.clear();
}

// ---------------------------------------------------------------------------

bool Observer::start(const std::string& socket, std::string* why,
                     const std::string& focused) {
  keypress_test::ChildSpec plan = specOf({KEYPRESS_OBSERVER_PATH}, {"WAYLAND_DISPLAY=" + socket});
  plan.plugs = {keypress_test::Stream::kFed, keypress_test::Stream::kPipe,
                keypress_test::Stream::kPipe};
  process_ = std::make_unique<RunningChild>();
  if (!keypress_test::processStart(plan, process_.get(), why)) {
    process_.reset();
    return false;
  }
  // Set before the thread exists, so no lock is needed here. It must be reset for an Observer that
  // is started again after stop().
  ended_ = false;
  reader_ = std::thread(&Observer::read, this);
  // Both waits below start from this mark, so the focus line is found whether it comes before or
  // after the answer to "devices".
  const size_t start = mark();
  if (!command("devices", "devices") || !waitForLine(start, focused, 5000)) {
    *why = "the observer's window got no focus; it wrote:";
    for (const std::string& line : linesSince(start)) *why += "\n  " + line;
    // The child and the reader thread are still running on this path; stop() or the destructor
    // ends them.
    return false;
  }
  return true;
}

// The reader thread: pumps the observer's pipes and cuts what it writes to
// its standard output into lines, until the pipes reach their end.
void Observer::read() {
  // An offset into everything written so far, not into the latest chunk. It moves only past
  // complete lines, so "rea" followed later by "dy\n" becomes the single line "ready".
  size_t consumed = 0;
  std::string why;
  for (;;) {
    // Waits at most 100 ms per round and does so without the lock, so the test's thread can read
    // the lines meanwhile.
    const bool open = keypress_test::processPump(
        process_.get(), keypress_test::monotonicNs() + int64_t{100} * 1000000, &why);
    const std::string& out = process_->written(1);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t end; (end = out.find('\n', consumed)) != std::string::npos; consumed = end + 1) {
      lines_.push_back(out.substr(consumed, end - consumed));
    }
    // Set under the same lock and after the last lines were added, so whoever sees the flag also
    // sees all the lines.
    if (!open) ended_ = true;
    changed_.notify_all();
    if (!open) return;
  }
}

void Observer::stop() {
  if (process_ == nullptr) return;
  // The reader owns the pipes until they end: the observer is killed first,
  // then reaped once the reader is done.
  if (process_->pid() > 0) kill(process_->pid(), SIGKILL);
  // process_ must outlive the thread, which uses it without a lock. Joining first leaves this
  // thread as its only user.
  if (reader_.joinable()) reader_.join();
  keypress_test::processFinish(process_.get(), 5000);
  process_.reset();
}

size_t Observer::mark() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::vector<std::string> Observer::linesSince(size_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A mark beyond the end gives an empty list instead of an invalid range.
  return std::vector<std::string>(lines_.begin() + static_cast<long>(std::min(mark, lines_.size())),
                                  lines_.end());
}

bool Observer::waitForLine(size_t mark, const std::string& text, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Each wake-up searches again from `mark` for a substring, not a whole line. The end of the
  // observer also ends the wait, and it counts as failure even if the text was found.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (size_t i = mark; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return true;
    }
    return ended_;
  }) && !ended_;
}

bool Observer::command(const std::string& command, const std::string& answer) {
  // Taken before the write, as a quick answer could otherwise arrive ahead of the mark and be
  // missed.
  const size_t start = mark();
  const std::string line = command + "\n";
  if (write(process_->feed(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return false;
  }
  // Long enough for an observer under the sanitizers to write out 20000
  // wheel steps first.
  return waitForLine(start, answer, 30000);
}

// ---------------------------------------------------------------------------

std::vector<std::string> keyEvents(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line.rfind("key ", 0) != 0) continue;
    // Drops "key " and the last word, the code: "key a down - 38" has its last space at 12, so 8
    // characters from position 4 give "a down -".
    events.push_back(line.substr(4, line.rfind(' ') - 4));
  }
  return events;
}

std::vector<std::string> axisEvents(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line.rfind("axis ", 0) == 0) events.push_back(line.substr(5));
  }
  return events;
}

// Replays the lines in order. "key a down - 38" and then "modifiers ctrl" give " key 38 modifiers
// ctrl", with a leading space; the codes are sorted as text, not as numbers.
std::string heldAfter(const std::vector<std::string>& lines) {
  std::set<std::string> keys;
  std::string modifiers = "-";
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "keyboard" && second == "enter") {
      // The enter line lists the keys that are down at that moment, so it replaces the set. The
      // modifiers have lines of their own and are left as they were.
      keys.clear();
      for (std::string code; words >> code;) keys.insert(code);
    } else if (first == "keyboard") {  // leave, gone
      keys.clear();
      modifiers = "-";
    } else if (first == "modifiers") {
      modifiers = second;
    } else if (first == "key") {
      std::string state, mods, code;
      words >> state >> mods >> code;
      if (state == "down") keys.insert(code);
      else keys.erase(code);
    }
  }
  std::string held;
  for (const std::string& key : keys) held += " key " + key;
  if (modifiers != "-") held += " modifiers " + modifiers;
  return held;
}

bool startToolAt(const std::string& tool, const std::vector<std::string>& arguments,
                 const std::string& socket, RunningChild* child, std::string* why) {
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  keypress_test::ChildSpec plan = specOf(argv, {"WAYLAND_DISPLAY=" + socket});
  return keypress_test::processStart(plan, child, why);
}

ChildEnding runToolAt(const std::string& tool, const std::vector<std::string>& arguments,
                      const std::string& socket) {
  RunningChild child;
  std::string why;
  if (!startToolAt(tool, arguments, socket, &child, &why)) {
    ChildEnding ending;
    // The slots are numbered like descriptors, so the reason goes into the third, standard error.
    ending.written = {"", "", why};
    return ending;
  }
  return keypress_test::processFinish(&child, 30000);
}

bool startTool(const std::vector<std::string>& arguments, const std::string& socket,
               RunningChild* tool, std::string* why) {
  return startToolAt(KEYPRESS_TOOL_PATH, arguments, socket, tool, why);
}

ChildEnding runTool(const std::vector<std::string>& arguments, const std::string& socket) {
  return runToolAt(KEYPRESS_TOOL_PATH, arguments, socket);
}

}  // namespace wayland_test
