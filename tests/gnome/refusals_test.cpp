// Wayland sessions where GNOME's interface cannot be reached: no session
// bus, a bus without mutter on it, a bus that never answers. The first two
// are sessions the GNOME backend does not speak to, so the Wayland
// backend's line stands; the last is the session's last word. Each is
// refused with status 1 and one line, before anything is posted. Weston
// offers neither virtual device, so the Wayland backend passes every one of
// them on to the GNOME backend.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "headless_compositor.h"
#include "silent_socket.h"

namespace gnome_test {
namespace {

using desktop_test::ChildEnding;
using desktop_test::Compositor;
using desktop_test::CompositorKind;
using desktop_test::expectRefused;
using keypress_test::runShippedTool;

constexpr char kNeitherDevice[] =
    "cannot post events: this Wayland compositor offers neither a virtual keyboard nor a "
    "virtual pointer\n";

class OnWeston : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = weston_.unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string failure;
    ASSERT_TRUE(weston_.start(&failure)) << failure;
    char pattern[] = "/tmp/keypress-bus.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    weston_.stop();
    unlink((directory_ + "/bus").c_str());
    rmdir(directory_.c_str());
  }
  std::vector<std::string> sessionWithBus(const std::string& bus) const {
    std::vector<std::string> environment = weston_.toolEnvironment();
    if (!bus.empty()) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return environment;
  }
  Compositor weston_{CompositorKind::kWeston};
  std::string directory_;
};

TEST_F(OnWeston, WithNoSessionBusTheWaylandLineStands) {
  const std::string nowhere = "unix:path=" + directory_ + "/bus";
  for (const std::string& bus : {std::string(), nowhere}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"paste"}, {"key", "a", "cmd"}, {"scroll", "0", "-3"}}) {
      expectRefused(runShippedTool(arguments, sessionWithBus(bus)), kNeitherDevice);
    }
  }
}

TEST_F(OnWeston, WithMutterAbsentFromTheBusTheWaylandLineStands) {
  if (desktop_test::findProgram("dbus-daemon").empty()) {
    GTEST_SKIP() << "dbus-daemon is not installed";
  }
  // A bus beside weston, with nothing on it.
  const std::string address = "unix:path=" + directory_ + "/bus";
  std::string why;
  ASSERT_TRUE(weston_.startBus(address, {}, &why)) << why;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, {"key", "a", "cmd"}, {"scroll", "0", "-3"}}) {
    expectRefused(runShippedTool(arguments, sessionWithBus(address)), kNeitherDevice);
  }
}

// A bus socket that accepts connections but never answers: the run gives
// up after its 2 s wait instead of hanging.
TEST_F(OnWeston, ASessionBusThatNeverAnswersIsRefusedInTime) {
  desktop_test::SilentSocket silent;
  std::string why;
  ASSERT_TRUE(silent.open("bus", &why)) << why;
  const int64_t before = keypress_test::monotonicMs();
  const ChildEnding ending =
      runShippedTool({"key", "a"}, sessionWithBus("unix:path=" + silent.path()));
  desktop_test::expectRefusedAfterItsWait(ending, keypress_test::monotonicMs() - before,
                                          "cannot post events: the session bus stopped "
                                          "answering\n");
}

}  // namespace
}  // namespace gnome_test
