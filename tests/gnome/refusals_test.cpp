// Wayland sessions where GNOME's interface cannot be reached: no session
// bus, a bus without mutter on it, a bus that never answers. The first two
// are sessions the GNOME backend does not speak to, so the Wayland
// backend's line stands; the last is the session's last word. Each is
// refused with status 1 and one line, before anything is posted. Weston
// offers neither virtual device, so the Wayland backend passes every one of
// them on to the GNOME backend.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "mutter_harness.h"

namespace gnome_test {
namespace {

using wayland_test::Compositor;
using wayland_test::CompositorKind;

constexpr char kNeitherDevice[] =
    "cannot post events: this Wayland compositor offers neither a virtual keyboard nor a "
    "virtual pointer\n";

void expectRefused(const ChildEnding& ending, const std::string& line) {
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err(), line);
  EXPECT_EQ(ending.out(), "");
}

class OnWeston : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = Compositor::unavailable(CompositorKind::kWeston);
    if (!why.empty()) GTEST_SKIP() << why;
    std::string failure;
    ASSERT_TRUE(weston_.start(CompositorKind::kWeston, &failure)) << failure;
    char pattern[] = "/tmp/keypress-bus.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    unlink((directory_ + "/bus").c_str());
    rmdir(directory_.c_str());
  }
  std::vector<std::string> sessionWithBus(const std::string& bus) const {
    std::vector<std::string> environment = {"WAYLAND_DISPLAY=" + weston_.socket()};
    if (!bus.empty()) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return environment;
  }
  Compositor weston_;
  std::string directory_;
};

TEST_F(OnWeston, WithNoSessionBusTheWaylandLineStands) {
  const std::string nowhere = "unix:path=" + directory_ + "/bus";
  for (const std::string& bus : {std::string(), nowhere}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"paste"}, {"key", "a", "cmd"}, {"scroll", "0", "-3"}}) {
      expectRefused(runTool(arguments, sessionWithBus(bus)), kNeitherDevice);
    }
  }
}

TEST_F(OnWeston, WithMutterAbsentFromTheBusTheWaylandLineStands) {
  const std::string address = "unix:path=" + directory_ + "/bus";
  keypress_test::ChildSpec plan;
  plan.program = "/usr/bin/dbus-daemon";
  if (access(plan.program.c_str(), X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  plan.argv = {plan.program, "--session", "--nofork", "--nopidfile", "--address=" + address};
  plan.withheld = keypress_test::sessionVariables();
  RunningChild bus;
  std::string why;
  ASSERT_TRUE(keypress_test::processStart(plan, &bus, &why)) << why;
  struct stat info;
  for (int waited = 0; waited < 5000 && stat((directory_ + "/bus").c_str(), &info) != 0;
       waited += 10) {
    usleep(10000);
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, {"key", "a", "cmd"}, {"scroll", "0", "-3"}}) {
    expectRefused(runTool(arguments, sessionWithBus(address)), kNeitherDevice);
  }
  keypress_test::processTerminate(&bus, SIGTERM, 3000);
}

// A bus socket that accepts connections but never answers: the run gives
// up after its 2 s wait instead of hanging.
TEST_F(OnWeston, ASessionBusThatNeverAnswersIsRefusedInTime) {
  const std::string path = directory_ + "/bus";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  const ChildEnding ending = runTool({"key", "a"}, sessionWithBus("unix:path=" + path));
  clock_gettime(CLOCK_MONOTONIC, &after);
  close(listener);
  expectRefused(ending, "cannot post events: the session bus stopped answering\n");
  const double seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                         static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 5.0);
}

}  // namespace
}  // namespace gnome_test
