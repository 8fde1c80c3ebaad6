// Wayland sessions the tool cannot post to: a compositor without the
// virtual keyboard and pointer (weston; GNOME and KDE alike), and a
// WAYLAND_DISPLAY that names nothing. Each is refused with status 1 and
// the one line that says why, before anything is posted.
#include <gtest/gtest.h>

#include "wayland_harness.h"

namespace wayland_test {
namespace {

void expectRefused(const Ending& ending, const std::string& line) {
  EXPECT_EQ(ending.exitCode, 1) << describe(ending);
  EXPECT_EQ(ending.err, line + "\n");
  EXPECT_EQ(ending.out, "");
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

}  // namespace
}  // namespace wayland_test
