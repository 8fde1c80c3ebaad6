// The turn runs on one Wayland display take: one per display however
// WAYLAND_DISPLAY names it, refused where its file could have been planted,
// held by a guardian as long as the guardian lives.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "child_process.h"
#include "platform/linux/display_turn.h"
#include "platform/linux/guardian_notes.h"

namespace {

constexpr char kNoRuntimeDirectory[] =
    "cannot post events: XDG_RUNTIME_DIR is not set, and runs on a Wayland display take their "
    "turns there";
constexpr char kUnusable[] = "cannot post events: the turn file in XDG_RUNTIME_DIR cannot be used";
constexpr char kRelative[] = "cannot post events: XDG_RUNTIME_DIR is not an absolute path";
constexpr char kNotADirectory[] = "cannot post events: XDG_RUNTIME_DIR is not a directory";
constexpr char kAnotherUsers[] =
    "cannot post events: XDG_RUNTIME_DIR is a directory of another user's";
constexpr char kWritableByOthers[] =
    "cannot post events: XDG_RUNTIME_DIR can be written to by other users";
constexpr char kTooManyOpenFiles[] = "cannot post events: too many open files";

namespace fs = std::filesystem;

// Runs `body` in a child process, as the user `nobody` when `asNobody`;
// its exit status (0 when `body` returned true), or -1 when it could not.
int inChild(bool asNobody, const std::function<bool()>& body) {
  const passwd* nobody = getpwnam("nobody");
  if (asNobody && nobody == nullptr) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                     setuid(nobody->pw_uid) != 0)) {
      _exit(3);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The turn taken in a child (as nobody when `asNobody`) says `line` (null:
// taken).
bool turnSaysInChild(bool asNobody, const char* line) {
  return inChild(asNobody, [line] {
           const char* said = keypress::takeDisplayTurn("KWin");
           return line == nullptr ? said == nullptr && keypress::heldDisplayTurn() >= 0
                                  : said != nullptr && strcmp(said, line) == 0;
         }) == 0;
}

// A runtime directory of the test's own, and the session variables set to
// it; both put back afterwards.
class DisplayTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keypress-turn-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    keep("XDG_RUNTIME_DIR", &runtime_);
    keep("WAYLAND_DISPLAY", &display_);
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  }
  void TearDown() override {
    keypress::giveBackDisplayTurn();
    restore("XDG_RUNTIME_DIR", runtime_);
    restore("WAYLAND_DISPLAY", display_);
    ASSERT_EQ(system(("rm -rf '" + directory_ + "'").c_str()), 0);
  }

  // The turn file of the display named `display`, as runs find it.
  std::string turnFile(const std::string& display) const {
    return directory_ + "/dulvix-keypress-turn-" + display;
  }
  // Whether someone holds the turn that `path` is the file of.
  static bool held(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return taken;
  }

  std::string directory_;

 private:
  static void keep(const char* name, std::string* value) {
    const char* now = getenv(name);
    *value = now != nullptr ? std::string(1, '=') + now : "";
  }
  static void restore(const char* name, const std::string& value) {
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str() + 1, 1);
    }
  }
  std::string runtime_, display_;
};

TEST_F(DisplayTurn, WhereTheTurnFileCouldBeAnotherThingNoTurnIsTakenAndTheRunSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string& directory, const std::string& file)> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"no runtime directory named", [](auto&, auto&) { unsetenv("XDG_RUNTIME_DIR"); },
       kNoRuntimeDirectory},
      {"an empty one", [](auto&, auto&) { setenv("XDG_RUNTIME_DIR", "", 1); },
       kNoRuntimeDirectory},
      {"one that is not there",
       [](const std::string& directory, auto&) {
         setenv("XDG_RUNTIME_DIR", (directory + "/gone").c_str(), 1);
       },
       kNotADirectory},
      {"a link where the file goes",
       [](const std::string& directory, const std::string& file) {
         ASSERT_EQ(symlink((directory + "/target").c_str(), file.c_str()), 0);
       },
       kUnusable},
      {"a FIFO there", [](auto&, const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
       kUnusable},
      {"a directory there",
       [](auto&, const std::string& file) { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }, kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = turnFile("wayland-7");
    c.arrange(directory_, file);
    const char* line = keypress::takeDisplayTurn("KWin");
    EXPECT_STREQ(line, c.line);
    EXPECT_EQ(keypress::heldDisplayTurn(), -1);
    // Nothing is made through a link.
    EXPECT_NE(access((directory_ + "/target").c_str(), F_OK), 0);
    ASSERT_EQ(system(("rm -rf '" + file + "'").c_str()), 0);
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
  }
}

// Named by its socket's path or by its name alone, a display has one turn;
// another display's is another. Held elsewhere past 2 seconds, the run
// says so, naming its desktop; given back, it is free at once.
TEST_F(DisplayTurn, OneTurnPerDisplayHoweverItIsNamedBusyAfterTwoSecondsFreeOnceGivenBack) {
  setenv("WAYLAND_DISPLAY", (directory_ + "/wayland-7").c_str(), 1);
  ASSERT_EQ(keypress::takeDisplayTurn("KWin"), nullptr);
  EXPECT_GE(keypress::heldDisplayTurn(), 0);
  EXPECT_TRUE(held(turnFile("wayland-7")));
  EXPECT_FALSE(held(turnFile("wayland-8")));

  const int other = open(turnFile("wayland-7").c_str(), O_RDONLY | O_CLOEXEC);
  keypress::giveBackDisplayTurn();
  EXPECT_EQ(keypress::heldDisplayTurn(), -1);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the turn was not given back";
  setenv("WAYLAND_DISPLAY", "wayland-7", 1);
  const int64_t before = keypress_test::monotonicMs();
  EXPECT_STREQ(keypress::takeDisplayTurn("KWin"),
               "cannot post events: another run kept KWin busy for 2 seconds");
  EXPECT_GE(keypress_test::monotonicMs() - before, 2000);
  EXPECT_EQ(keypress::heldDisplayTurn(), -1);
  setenv("WAYLAND_DISPLAY", "wayland-8", 1);
  EXPECT_EQ(keypress::takeDisplayTurn("KWin"), nullptr);
  close(other);
}

// A guardian forked with the turn held keeps it after the run has given it
// back, until the guardian ends: the next run starts only once a killed
// run's keys are let go of.
TEST_F(DisplayTurn, AGuardianKeepsTheTurnUntilItEnds) {
  ASSERT_EQ(keypress::takeDisplayTurn("KWin"), nullptr);
  keypress::GuardianNotes notes;
  int none = -1;
  const char* refusal = nullptr;
  const int pipe = keypress::forkGuardian(&notes, &none, &refusal);
  if (pipe >= 0) {  // the guardian
    static keypress::MayBeDown down;
    keypress::readNotesUntilTheRunEnds(pipe, &down);
    _exit(0);
  }
  ASSERT_EQ(refusal, nullptr) << refusal;
  ASSERT_GE(notes.pipe, 0) << "no guardian";
  keypress::giveBackDisplayTurn();
  EXPECT_TRUE(held(turnFile("wayland-7"))) << "the guardian let the turn go";
  keypress::noteStandDown(&notes);
  bool free = false;
  for (int waited = 0; waited < 5000 && !free; waited += 10) {
    free = !held(turnFile("wayland-7"));
    if (!free) keypress_test::sleepMs(10);
  }
  EXPECT_TRUE(free) << "the guardian ended, and kept the turn";
}

// XDG_RUNTIME_DIR must be absolute, and nobody but its user may write to
// it: elsewhere the turn could be held, or its file planted, by anyone, or
// be wherever the caller happens to be. Refused with the line naming the
// variable, and nothing made there.
TEST_F(DisplayTurn, ARuntimeDirectoryNotAbsoluteOrWritableByOthersIsRefusedAndKeepsNothing) {
  const struct {
    const char* what;
    std::function<std::string(const std::string& directory)> value;
    const char* line;
  } cases[] = {
      {"a relative path to a good directory",
       [](const std::string& directory) {
         return fs::relative(directory, fs::current_path()).string();
       },
       kRelative},
      {"writable by its group",
       [](const std::string& directory) {
         chmod(directory.c_str(), 0770);
         return directory;
       },
       kWritableByOthers},
      {"writable by others, sticky as /tmp",
       [](const std::string& directory) {
         chmod(directory.c_str(), 01777);
         return directory;
       },
       kWritableByOthers},
      {"a file",
       [](const std::string& directory) {
         const std::string file = directory + "/file";
         close(open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
         return file;
       },
       kNotADirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string value = c.value(directory_);
    ASSERT_EQ(value[0] == '/', strcmp(c.line, kRelative) != 0) << value;
    setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
    EXPECT_STREQ(keypress::takeDisplayTurn("KWin"), c.line);
    EXPECT_EQ(keypress::heldDisplayTurn(), -1);
    EXPECT_FALSE(fs::exists(turnFile("wayland-7"))) << "a turn file was made";
    chmod(directory_.c_str(), 0700);
    fs::remove(directory_ + "/file");
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
  }
  // Readable by others (0755) is no harm: nobody else can put a file there.
  chmod(directory_.c_str(), 0755);
  EXPECT_EQ(keypress::takeDisplayTurn("KWin"), nullptr);
}

// Another user's directory is refused to a user; a root run may use the
// directory of whoever it runs for (`sudo -E` keeps XDG_RUNTIME_DIR).
TEST_F(DisplayTurn, AnotherUsersRuntimeDirectoryIsRefusedButToRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as two users takes root";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "there is no user 'nobody'";
  chmod(directory_.c_str(), 0755);  // reached by nobody, a directory of root's
  EXPECT_TRUE(turnSaysInChild(true, kAnotherUsers));
  EXPECT_FALSE(fs::exists(turnFile("wayland-7"))) << "a turn file was made";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_EQ(chown(directory_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  chmod(directory_.c_str(), 0700);
  EXPECT_TRUE(turnSaysInChild(false, nullptr)) << "root in the user's directory";
}

// A root run with a strict umask (077, as `sudo -E` keeps it) makes the turn
// file in the user's directory; the user's next run still takes its turn
// there. A file the user cannot open (made 0600 by root some other way)
// gets the turn file's line.
TEST_F(DisplayTurn, AFileMadeByARootRunWithAStrictUmaskLeavesTheUsersRunsTheirTurn) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as two users takes root";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user 'nobody'";
  ASSERT_EQ(chown(directory_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const mode_t before = umask(077);
  const char* line = keypress::takeDisplayTurn("KWin");
  umask(before);
  ASSERT_EQ(line, nullptr) << line;
  keypress::giveBackDisplayTurn();
  struct stat status;
  ASSERT_EQ(stat(turnFile("wayland-7").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_TRUE(turnSaysInChild(true, nullptr)) << "the user's run after root's";

  ASSERT_EQ(unlink(turnFile("wayland-7").c_str()), 0);
  close(open(turnFile("wayland-7").c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600));
  EXPECT_TRUE(turnSaysInChild(true, kUnusable)) << "a file the user cannot open";
  // Found there, not made: its mode stays as it is.
  ASSERT_EQ(stat(turnFile("wayland-7").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// With no descriptor left, the line says so, not that the file is wrong.
TEST_F(DisplayTurn, WithNoDescriptorLeftTheLineSaysTooManyOpenFiles) {
  EXPECT_EQ(inChild(false, [] {
              // Every descriptor below the limit taken.
              const rlimit few = {16, 16};
              if (setrlimit(RLIMIT_NOFILE, &few) != 0) return false;
              while (open("/dev/null", O_RDONLY) >= 0) {
              }
              const char* said = keypress::takeDisplayTurn("KWin");
              return said != nullptr && strcmp(said, kTooManyOpenFiles) == 0;
            }),
            0);
}

}  // namespace
