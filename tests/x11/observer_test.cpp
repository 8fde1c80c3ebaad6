// The harness proves itself before it judges the tool: what a small XTEST
// client of the tests' own posts, the observer must see, in order, with the
// server's times and modifier state; and the checks the tool's tests lean on
// must be able to fail.
#include <errno.h>
#include <signal.h>

#include <algorithm>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "desktop_observer.h"
#include "private_display.h"
#include "x_desktop.h"
#include "x_fixture.h"

namespace x11_test {
namespace {

using Observer = OnVirtualDisplay;

TEST_F(Observer, SeesEachPostedTransitionWithServerTimeAndModifierState) {
  TestPoster poster;
  std::string why;
  ASSERT_TRUE(poster.open(display(), &why)) << why;
  ASSERT_TRUE(observer_.start(&why)) << why;
  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 50));  // Shift_L
  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 38));
  sleepMs(20);
  ASSERT_TRUE(poster.post(XCB_KEY_RELEASE, 38));
  ASSERT_TRUE(poster.post(XCB_KEY_RELEASE, 50));
  ASSERT_TRUE(poster.post(XCB_BUTTON_PRESS, 4));
  ASSERT_TRUE(poster.post(XCB_BUTTON_RELEASE, 4));
  const std::vector<DeviceEvent> events = observer_.stop();
  SCOPED_TRACE(timeline(events));

  ASSERT_EQ(transitions(events), "50v 38v 38^ 50^ button4v button4^");
  // The state is the one before each event: Shift is in effect from the
  // event after its press through its own release.
  const uint16_t shift = XCB_MOD_MASK_SHIFT;
  const uint16_t expectedStates[] = {0, shift, shift, shift, 0, XCB_BUTTON_MASK_4};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].state, expectedStates[i]) << "event " << i;
  }
  EXPECT_GE(events[2].time - events[1].time, 20u);
  for (size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].time, events[i - 1].time);
  // RECORD's copy and the copy delivered to the root window agree.
  EXPECT_TRUE(observer_.disagreements().empty()) << observer_.disagreements().front();
  EXPECT_EQ(heldDown(), "");
}

TEST_F(Observer, ACaptureHoldsOnlyWhatHappenedWhileItRan) {
  TestPoster poster;
  std::string why;
  ASSERT_TRUE(poster.open(display(), &why)) << why;
  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 24));  // before any capture
  ASSERT_TRUE(poster.post(XCB_KEY_RELEASE, 24));

  ASSERT_TRUE(observer_.start(&why)) << why;
  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 25));
  ASSERT_TRUE(poster.post(XCB_KEY_RELEASE, 25));
  EXPECT_EQ(transitions(observer_.stop()), "25v 25^");

  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 26));  // between captures
  ASSERT_TRUE(poster.post(XCB_KEY_RELEASE, 26));
  ASSERT_TRUE(observer_.start(&why)) << why;
  EXPECT_EQ(transitions(observer_.stop()), "(nothing)");

  ASSERT_TRUE(observer_.start(&why)) << why;
  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 27));
  EXPECT_EQ(observer_.waitForCount(1, 5000), 1u);
  ASSERT_TRUE(poster.post(XCB_KEY_RELEASE, 27));
  EXPECT_EQ(transitions(observer_.stop()), "27v 27^");

  // The same with RECORD left off.
  ASSERT_TRUE(observer_.start(&why, EventObserver::Copies::kDeliveredOnly)) << why;
  ASSERT_TRUE(poster.post(XCB_BUTTON_PRESS, 7));
  ASSERT_TRUE(poster.post(XCB_BUTTON_RELEASE, 7));
  EXPECT_EQ(transitions(observer_.stop()), "button7v button7^");
  EXPECT_TRUE(observer_.disagreements().empty()) << observer_.disagreements().front();
}

TEST_F(Observer, SeesAKeyLeftDownByAClientThatHasGone) {
  // What "no key is left down" rests on: the server keeps a key that a
  // client pressed through XTEST down after that client disconnects.
  std::string why;
  {
    TestPoster careless;
    ASSERT_TRUE(careless.open(display(), &why)) << why;
    ASSERT_TRUE(careless.post(XCB_KEY_PRESS, 133));
    ASSERT_TRUE(careless.post(XCB_BUTTON_PRESS, 5));
  }
  EXPECT_EQ(heldDown(), " key 133 buttons mask " + std::to_string(XCB_BUTTON_MASK_5));
  TestPoster tidy;
  ASSERT_TRUE(tidy.open(display(), &why)) << why;
  ASSERT_TRUE(tidy.post(XCB_KEY_RELEASE, 133));
  ASSERT_TRUE(tidy.post(XCB_BUTTON_RELEASE, 5));
  EXPECT_EQ(heldDown(), "");
}

// The X observer the desktops' shared cases read (x_line_observer.cpp)
// writes what a poster of the tests' own posts in the Wayland observer's
// words: each key with its keysym (Shift's level while Shift is in effect),
// the modifiers in effect and its code, each wheel click as one step with
// the modifiers in effect; and what those cases take as still held shows a
// key or a button left down.
TEST(XLineObserver, WritesWhatIsPostedAsTheWaylandObserverWritesIt) {
  XDesktop desktop;
  std::string why;
  ASSERT_TRUE(desktop.start(&why)) << why;
  desktop_test::Observer observer;
  ASSERT_TRUE(desktop.startObserver(&observer, &why)) << why;
  TestPoster poster;
  ASSERT_TRUE(poster.open(desktop.display(), &why)) << why;
  const size_t start = observer.mark();
  const uint8_t posts[][2] = {
      {XCB_KEY_PRESS, 37},      {XCB_KEY_PRESS, 50},       {XCB_KEY_PRESS, 10},
      {XCB_KEY_RELEASE, 10},    {XCB_KEY_RELEASE, 50},     {XCB_KEY_RELEASE, 37},
      {XCB_BUTTON_PRESS, 5},    {XCB_BUTTON_RELEASE, 5},   {XCB_KEY_PRESS, 64},
      {XCB_BUTTON_PRESS, 6},    {XCB_BUTTON_RELEASE, 6},   {XCB_KEY_RELEASE, 64},
      {XCB_BUTTON_PRESS, 7},    {XCB_BUTTON_RELEASE, 7},   {XCB_BUTTON_PRESS, 4},
      {XCB_BUTTON_RELEASE, 4},
  };
  for (const auto& post : posts) ASSERT_TRUE(poster.post(post[0], post[1]));
  ASSERT_TRUE(observer.sync());
  std::vector<std::string> lines = observer.linesSince(start);
  lines.erase(std::remove(lines.begin(), lines.end(), "synced"), lines.end());
  EXPECT_EQ(desktop_test::keyEvents(lines),
            (std::vector<std::string>{"Control_L down -", "Shift_L down ctrl",
                                      "exclam down shift+ctrl", "exclam up shift+ctrl",
                                      "Shift_L up shift+ctrl", "Control_L up ctrl",
                                      "Alt_L down -", "Alt_L up alt"}));
  EXPECT_EQ(desktop_test::axisEvents(lines),
            (std::vector<std::string>{"vertical 1 -", "horizontal -1 alt", "horizontal 1 -",
                                      "vertical -1 -"}));
  EXPECT_EQ(desktop_test::heldAfter(lines), "");

  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 38));
  ASSERT_TRUE(poster.post(XCB_BUTTON_PRESS, 5));
  ASSERT_TRUE(observer.sync());
  EXPECT_EQ(desktop_test::heldAfter(observer.linesSince(start)), " key 38 button 5");
  ASSERT_TRUE(poster.post(XCB_KEY_RELEASE, 38));
  ASSERT_TRUE(poster.post(XCB_BUTTON_RELEASE, 5));
  ASSERT_TRUE(observer.sync());
  EXPECT_EQ(desktop_test::heldAfter(observer.linesSince(start)), "");
}

TEST_F(Observer, TheServerKeyboardHasTheKeysTheTestsNameByKeycode) {
  // The tool's tests name the modifier keys and a few others by keycode;
  // the server must agree on what those keys are and which modifier each is.
  struct Key {
    uint8_t keycode;
    uint32_t keysym;
    uint16_t modifier;
  };
  const Key keys[] = {
      {133, XK_Super_L, XCB_MOD_MASK_4}, {37, XK_Control_L, XCB_MOD_MASK_CONTROL},
      {64, XK_Alt_L, XCB_MOD_MASK_1},    {50, XK_Shift_L, XCB_MOD_MASK_SHIFT},
      {38, XK_a, 0},                     {54, XK_c, 0},
      {55, XK_v, 0},                     {23, XK_Tab, 0},
  };
  for (const Key& key : keys) {
    SCOPED_TRACE("keycode " + std::to_string(key.keycode));
    EXPECT_EQ(observer_.keysymOf(key.keycode), key.keysym);
    EXPECT_EQ(observer_.modifierMaskOf(key.keycode), key.modifier);
  }
}

TEST(VirtualDisplays, RunSideBySideAndLeaveNothingBehind) {
  VirtualDisplay first, second;
  std::string why;
  ASSERT_TRUE(first.start(&why)) << why;
  ASSERT_TRUE(second.start(&why)) << why;
  EXPECT_NE(first.name(), second.name());
  const pid_t pids[] = {first.pid(), second.pid()};
  const std::string names[] = {first.name(), second.name()};
  for (const std::string& name : names) {
    EventObserver observer;
    EXPECT_TRUE(observer.open(name, &why)) << why;
  }
  first.stop();
  second.stop();
  // (Whether the display number answers afterwards says nothing: another
  // suite running beside this one may have taken it already.)
  for (const pid_t pid : pids) {
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "Xvfb " << pid << " is still there";
  }
}

TEST(VirtualDisplays, AnObserverWhoseServerDiesEndsItsCapture) {
  PrivateDisplay display;
  std::string why;
  ASSERT_TRUE(display.start(&why)) << why;
  VirtualDisplay& server = display.server;
  EventObserver& observer = display.observer;
  TestPoster poster;
  ASSERT_TRUE(poster.open(server.name(), &why)) << why;
  ASSERT_TRUE(poster.post(XCB_KEY_PRESS, 38));
  ASSERT_EQ(observer.waitForCount(1, 5000), 1u);
  server.kill(SIGKILL);
  const int64_t killedAt = nowMs();
  EXPECT_EQ(observer.waitForCount(2, 5000), 1u);
  EXPECT_TRUE(observer.lost());
  EXPECT_EQ(transitions(observer.stop()), "38v");
  EXPECT_LT(nowMs() - killedAt, 5000);
}

}  // namespace
}  // namespace x11_test
