// The installed tool end to end on headless KWin through its fake input,
// granted by the installed desktop entry: the cases every desktop shares
// (tests/desktop/tool_on_desktop), and what is KWin's own: the refusal of a
// binary the entry does not name, and names under other layouts.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "kwin_session.h"
#include "tool_on_desktop.h"

namespace kde_test {
namespace {

using Events = std::vector<std::string>;
using desktop_test::expectPosted;
using desktop_test::keyEvents;

constexpr char kNoGrant[] =
    "cannot post events: KWin grants its fake input only to a program named by an installed "
    "desktop entry (install the tool's share/applications/dulvix-keypress.desktop)\n";

inline constexpr char kDefaultLayout[] = "";
using ToolOnKWin = desktop_test::OnDesktop<KWinSession, makeKWin<kDefaultLayout>>;

[[maybe_unused]] const bool kRegistered =
    desktop_test::registerToolOnDesktop<ToolOnKWin>("ToolOnKWin");

// A binary that no installed desktop entry names (the build tree's) finds
// KWin without its fake input, and says what to install.
TEST_F(ToolOnKWin, ABinaryWithoutTheGrantIsRefusedNamingTheDesktopEntry) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"paste"}, std::vector<std::string>{"scroll", "0", "1"}}) {
    const size_t start = observer_.mark();
    const ChildEnding ending = desktop_test::runTool(arguments, desktop().toolEnvironment());
    ASSERT_TRUE(observer_.sync());
    EXPECT_EQ(ending.exitCode, 1) << describe(ending);
    EXPECT_EQ(ending.err(), kNoGrant);
    EXPECT_EQ(ending.out(), "");
    EXPECT_EQ(keyEvents(observer_.linesSince(start)), Events{});
  }
}

// Names mean what they name under the user's layout: in dvorak, v and s
// sit where the US period and semicolon are.
using ToolOnKWinInDvorak = desktop_test::OnDesktop<KWinSession, makeKWin<kDvorakLayout>>;

struct LayoutCase {
  std::vector<std::string> arguments;
  std::vector<std::string> expected;  // whole lines: keysym, state, modifiers, code
};

// The key lines each run brought the observer.
void expectKeyLines(desktop_test::DesktopTest& test, const LayoutCase (&cases)[3]) {
  for (const LayoutCase& c : cases) {
    ChildEnding ending;
    const auto lines = test.observe(c.arguments, &ending);
    expectPosted(ending);
    std::vector<std::string> keys;
    for (const std::string& line : lines) {
      if (line.rfind("key ", 0) == 0) keys.push_back(line);
    }
    EXPECT_EQ(keys, c.expected) << ::testing::PrintToString(c.arguments);
  }
}

TEST_F(ToolOnKWinInDvorak, KeysAreTheKeysThatTypeTheirNamesInTheLayout) {
  const LayoutCase cases[] = {
      {{"paste"}, {"key Control_L down - 29", "key v down ctrl 52", "key v up ctrl 52",
                   "key Control_L up ctrl 29"}},
      {{"key", "s"}, {"key s down - 39", "key s up - 39"}},
      {{"key", "return"}, {"key Return down - 28", "key Return up - 28"}},
  };
  expectKeyLines(*this, cases);
}

// A layout that types no such symbol (Russian has no latin letters) gets
// the key in its US place, as on X: paste is still Control and the key
// where V is.
using ToolOnKWinInRussian = desktop_test::OnDesktop<KWinSession, makeKWin<kRussianLayout>>;

TEST_F(ToolOnKWinInRussian, AKeyTheLayoutDoesNotTypeIsTheKeyInItsPlace) {
  const LayoutCase cases[] = {
      {{"paste"}, {"key Control_L down - 29", "key Cyrillic_em down ctrl 47",
                   "key Cyrillic_em up ctrl 47", "key Control_L up ctrl 29"}},
      {{"key", "a"}, {"key Cyrillic_ef down - 30", "key Cyrillic_ef up - 30"}},
      {{"key", "return"}, {"key Return down - 28", "key Return up - 28"}},
  };
  expectKeyLines(*this, cases);
}

}  // namespace
}  // namespace kde_test
