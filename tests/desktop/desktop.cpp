/*
 * Takes a display's turn for a test, gathers what a run of the tool starts with, and checks how
 * that run ended. A turn lasts as long as the returned object, whose destructor closes the locked
 * descriptor.
 */
#include "desktop.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace desktop_test {
namespace {

// A lock on the Wayland display's turn file, as a run holds it.
class HeldTurnFile : public HeldTurn {
 public:
  explicit HeldTurnFile(int fd) : fd_(fd) {}
  ~HeldTurnFile() override { close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<HeldTurn> Desktop::takeTheTurn() const {
  // The file is named after the socket: /tmp/s/wayland-0 gives
  // /tmp/s/dulvix-keypress-turn-wayland-0 where runtimeDirectory() is not overridden.
  const std::string path = runtimeDirectory() + "/dulvix-keypress-turn-" +
                           socket_.substr(socket_.rfind('/') + 1);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // A turn held elsewhere gives null at once instead of blocking, even when the holder is this
  // process through another open.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<HeldTurnFile>(fd);
}

keypress_test::ToolStart Desktop::toolStart(const std::vector<std::string>& arguments) const {
  keypress_test::ToolStart start;
  start.program = tool();
  start.arguments = arguments;
  start.environment = toolEnvironment();
  start.launcher = toolLauncher();
  start.inChild = dieWithTheSuite;
  return start;
}

void expectPosted(const ChildEnding& ending) {
  EXPECT_EQ(ending.exitCode, 0) << describe(ending);
  EXPECT_EQ(ending.out(), "");
  EXPECT_EQ(ending.err(), "");
}

void expectRefused(const ChildEnding& ending, const std::string& line) {
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), line);
  EXPECT_EQ(ending.out(), "");
}

}  // namespace desktop_test
