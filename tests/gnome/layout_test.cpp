// Names mean what they name in the user's layout: under dvorak, mutter
// presses the key that types the named keysym there, so `key v` and the
// paste's V are the key marked V (a US keyboard's period key), and the
// window reads them as v.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "mutter_harness.h"

namespace gnome_test {
namespace {

using Events = std::vector<std::string>;

// The key events among `lines` with their key codes: "v down - 52".
Events keyEventsWithCodes(const std::vector<std::string>& lines) {
  Events events;
  for (const std::string& line : lines) {
    if (line.rfind("key ", 0) == 0) events.push_back(line.substr(4));
  }
  return events;
}

TEST(MutterUnderDvorak, NamesArePressedWhereTheUserLayoutHasThem) {
  const std::string why = Mutter::unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  Mutter mutter;
  std::string failure;
  ASSERT_TRUE(mutter.start(&failure, "us", "dvorak")) << failure;
  DesktopDevices devices;
  ASSERT_TRUE(devices.open(mutter.bus(), &failure)) << failure;
  // The desktop's keyboard joins the seat with its first key.
  devices.key(0xffe1, true);
  devices.key(0xffe1, false);
  wayland_test::Observer observer;
  std::atomic<bool> started{false};
  std::thread nudge([&] {
    devices.movePointer(-4096, -4096);
    devices.movePointer(512, 384);
    for (int i = 0; i < 50 && !started; ++i) {
      devices.movePointer(i % 2 == 0 ? 1 : -1, 0);
      usleep(100000);
    }
  });
  const bool observing = observer.start(mutter.socket(), &failure);
  started = true;
  nudge.join();
  ASSERT_TRUE(observing) << failure;
  const std::vector<std::string> session = {"WAYLAND_DISPLAY=" + mutter.socket(),
                                            "DBUS_SESSION_BUS_ADDRESS=" + mutter.bus()};
  struct Case {
    std::vector<std::string> arguments;
    Events expected;
  };
  // Evdev codes: 52 the period key (dvorak's V), 47 the V key (dvorak's
  // K), 17 the W key (dvorak's comma), 29 left Control.
  const Case cases[] = {
      {{"key", "v"}, {"v down - 52", "v up - 52"}},
      {{"key", "k"}, {"k down - 47", "k up - 47"}},
      {{"key", ","}, {"comma down - 17", "comma up - 17"}},
      {{"paste"},
       {"Control_L down - 29", "v down ctrl 52", "v up ctrl 52", "Control_L up ctrl 29"}},
  };
  for (const Case& c : cases) {
    const size_t start = observer.mark();
    const ChildEnding ending = runTool(c.arguments, session);
    EXPECT_EQ(ending.exitCode, 0) << describe(ending);
    EXPECT_EQ(ending.err(), "");
    // Until nothing more comes (mutter answers before the window has it).
    std::vector<std::string> lines, now;
    for (int tries = 0; tries < 100; ++tries) {
      ASSERT_TRUE(observer.sync());
      now.clear();
      for (const std::string& line : observer.linesSince(start)) {
        if (line != "synced") now.push_back(line);
      }
      if (tries > 0 && now == lines) break;
      lines = now;
      usleep(50000);
    }
    EXPECT_EQ(keyEventsWithCodes(lines), c.expected) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace gnome_test
