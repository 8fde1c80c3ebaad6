// Wayland sessions the tool cannot post to: a compositor without the
// virtual keyboard and pointer (weston; GNOME and KDE alike), a
// WAYLAND_DISPLAY that names nothing, one that never answers and one that
// accepts no more connections. Each is
// refused with status 1 and the one line that says why, before anything is
// posted.
#include <gtest/gtest.h>

#include "headless_compositor.h"
#include "silent_socket.h"

namespace wayland_test {
namespace {

using desktop_test::ChildEnding;
using desktop_test::expectRefused;
using keypress_test::runShippedTool;

TEST(WaylandRefusal, ACompositorWithoutVirtualDevicesIsRefusedForEveryCommand) {
  desktop_test::Compositor weston(desktop_test::CompositorKind::kWeston);
  const std::string why = weston.unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string failure;
  ASSERT_TRUE(weston.start(&failure)) << failure;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, {"key", "a", "cmd"}, {"scroll", "0", "-3"}}) {
    expectRefused(runShippedTool(arguments, weston.toolEnvironment()),
                  "cannot post events: this Wayland compositor offers neither a virtual "
                  "keyboard nor a virtual pointer\n");
  }
}

TEST(WaylandRefusal, AWaylandDisplayThatNamesNothingIsRefused) {
  for (const std::string display : {"/nonexistent/wayland-0", "keypress-no-such-socket"}) {
    expectRefused(runShippedTool({"key", "a"}, {"WAYLAND_DISPLAY=" + display}),
                  "cannot post events: the Wayland display named by WAYLAND_DISPLAY cannot be "
                  "reached\n");
  }
}

// A socket that accepts connections but never answers: the run gives up
// after its 2 s wait instead of hanging.
TEST(WaylandRefusal, ACompositorThatNeverAnswersIsRefusedInTime) {
  desktop_test::SilentSocket silent;
  std::string why;
  ASSERT_TRUE(silent.open("wayland-silent", &why)) << why;
  const int64_t before = keypress_test::monotonicMs();
  const ChildEnding ending = runShippedTool({"key", "a"}, {"WAYLAND_DISPLAY=" + silent.path()});
  desktop_test::expectRefusedAfterItsWait(ending, keypress_test::monotonicMs() - before,
                                          "cannot post events: the Wayland compositor stopped "
                                          "answering\n");
}

// A socket whose listening queue is full, as a compositor's is once it has
// stopped accepting and enough clients have come: connect() itself would
// wait until it accepts again. Each run gives up within its bound instead.
TEST(WaylandRefusal, ACompositorWhoseListeningQueueIsFullIsRefusedInTime) {
  desktop_test::SilentSocket silent;
  std::string why;
  ASSERT_TRUE(silent.open("wayland-full", &why)) << why;
  desktop_test::FullQueue full;
  ASSERT_TRUE(full.fill(silent.path(), &why)) << why;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"key", "a"}, {"paste"}, {"scroll", "0", "-3"}}) {
    const int64_t before = keypress_test::monotonicMs();
    const ChildEnding ending = runShippedTool(arguments, {"WAYLAND_DISPLAY=" + silent.path()});
    const int64_t took = keypress_test::monotonicMs() - before;
    desktop_test::expectRefusedAfterItsWait(ending, took,
                                            "cannot post events: the Wayland compositor stopped "
                                            "answering\n");
    EXPECT_LT(took, 2500) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace wayland_test
