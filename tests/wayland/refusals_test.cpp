// Wayland sessions the tool cannot post to: a compositor without the
// virtual keyboard and pointer (weston; GNOME and KDE alike), and a
// WAYLAND_DISPLAY that names nothing. Each is refused with status 1 and
// the one line that says why, before anything is posted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "wayland_harness.h"

namespace wayland_test {
namespace {

void expectRefused(const ChildEnding& ending, const std::string& line) {
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), line + "\n");
  EXPECT_EQ(ending.out(), "");
}

TEST(WaylandRefusal, ACompositorWithoutVirtualDevicesIsRefusedForEveryCommand) {
  const std::string why = Compositor::unavailable(CompositorKind::kWeston);
  if (!why.empty()) GTEST_SKIP() << why;
  Compositor weston;
  std::string failure;
  ASSERT_TRUE(weston.start(CompositorKind::kWeston, &failure)) << failure;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, {"key", "a", "cmd"}, {"scroll", "0", "-3"}}) {
    expectRefused(runTool(arguments, weston.socket()),
                  "cannot post events: this Wayland compositor offers neither a virtual "
                  "keyboard nor a virtual pointer");
  }
}

TEST(WaylandRefusal, AWaylandDisplayThatNamesNothingIsRefused) {
  for (const std::string display : {"/nonexistent/wayland-0", "keypress-no-such-socket"}) {
    expectRefused(runTool({"key", "a"}, display),
                  "cannot post events: the Wayland display named by WAYLAND_DISPLAY cannot be "
                  "reached");
  }
}

// A socket that accepts connections but never answers: the run gives up
// after its 2 s wait instead of hanging.
TEST(WaylandRefusal, ACompositorThatNeverAnswersIsRefusedInTime) {
  char directory[] = "/tmp/keypress-silent.XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/wayland-silent";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const ChildEnding ending = runTool({"key", "a"}, path);
  clock_gettime(CLOCK_MONOTONIC, &after);
  close(listener);
  unlink(path.c_str());
  rmdir(directory);
  expectRefused(ending, "cannot post events: the Wayland compositor stopped answering");
  const double seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                         static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace wayland_test
