// Names mean what they name in the user's layout: under dvorak, mutter
// presses the key that types the named keysym there, so `key v` and the
// paste's V are the key marked V (a US keyboard's period key), and the
// window reads them as v.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "mutter_session.h"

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

using MutterUnderDvorak = desktop_test::OnDesktop<Mutter, makeMutter<kDvorakVariant>>;

TEST_F(MutterUnderDvorak, NamesArePressedWhereTheUserLayoutHasThem) {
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
    ChildEnding ending;
    const auto lines = observe(c.arguments, &ending);
    EXPECT_EQ(ending.exitCode, 0) << describe(ending);
    EXPECT_EQ(ending.err(), "");
    EXPECT_EQ(keyEventsWithCodes(lines), c.expected) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace gnome_test
