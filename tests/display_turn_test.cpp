// The turn runs on one Wayland display take: one per display however
// WAYLAND_DISPLAY names it, refused where its file could have been planted,
// held by a guardian as long as the guardian lives.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
constexpr char kTooManyOpenFiles[] = "cannot post events: too many open files";

// Runs `body` in a child process; its exit status (0 when `body` returned
// true), or -1 when it could not.
int inChild(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
       kUnusable},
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

// With no descriptor left, the line says so, not that the file is wrong.
TEST_F(DisplayTurn, WithNoDescriptorLeftTheLineSaysTooManyOpenFiles) {
  EXPECT_EQ(inChild([] {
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
