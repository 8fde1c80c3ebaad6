#include "layouts_on_desktop.h"

#include <map>

#include "expected_keysyms.h"
#include "synth/key_map.h"

namespace desktop_test {

const char kLayoutsOnDesktopFile[] = __FILE__;

namespace {

using Events = std::vector<std::string>;
using Arguments = std::vector<std::string>;

// The key lines (keysym, state, modifiers, code) among `lines`.
Events keyLines(const std::vector<std::string>& lines) {
  Events keys;
  for (const std::string& line : lines) {
    if (line.rfind("key ", 0) == 0) keys.push_back(line);
  }
  return keys;
}

// Sets the user's keymap; whether it was set.
bool usedLayouts(DesktopTest& test, const std::string& layouts) {
  std::string why;
  const bool used = test.desktop().useLayouts(layouts, &test.observer_, &why);
  EXPECT_TRUE(used) << why;
  return used;
}

// A user keymap, and what each key name that its layout does not type
// brings instead: the key in the name's place on a US keyboard, read in
// that layout. Every other name types its own keysym.
struct UserKeymap {
  const char* layouts;
  std::map<std::string, std::string> inItsPlace;
  // Whole key lines of some runs: the keys the layout types them with.
  std::vector<std::pair<Arguments, Events>> keysOfRuns;
};

const std::vector<UserKeymap>& userKeymaps() {
  static const std::vector<UserKeymap> keymaps = {
      {"us(dvorak)",
       {},
       {{{"paste"},
         {"key Control_L down - 29", "key v down ctrl 52", "key v up ctrl 52",
          "key Control_L up ctrl 29"}},
        {{"key", "s"}, {"key s down - 39", "key s up - 39"}},
        {{"key", "z"}, {"key z down - 53", "key z up - 53"}},
        {{"key", "c", "cmd"},
         {"key Control_L down - 29", "key c down ctrl 23", "key c up ctrl 23",
          "key Control_L up ctrl 29"}}}},
      // German types =, [, ', ;, \, / and ` only with a modifier.
      {"de",
       {{"=", "dead_acute"},
        {"[", "udiaeresis"},
        {"'", "adiaeresis"},
        {";", "odiaeresis"},
        {"\\", "numbersign"},
        {"/", "minus"},
        {"`", "dead_circumflex"}},
       {{{"paste"},
         {"key Control_L down - 29", "key v down ctrl 47", "key v up ctrl 47",
          "key Control_L up ctrl 29"}},
        {{"key", "z"}, {"key z down - 21", "key z up - 21"}},
        {{"key", "y"}, {"key y down - 44", "key y up - 44"}},
        {{"key", "-"}, {"key minus down - 53", "key minus up - 53"}}}},
  };
  return keymaps;
}

void underADvorakAndAGermanKeymapEveryNameTypesWhatTheLayoutTypesForIt(DesktopTest& test) {
  const std::string cannot = test.desktop().whyNoUserLayouts();
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  for (const UserKeymap& keymap : userKeymaps()) {
    SCOPED_TRACE(keymap.layouts);
    if (!usedLayouts(test, keymap.layouts)) return;
    for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
      const std::string name(entry.keyName);
      const auto instead = keymap.inItsPlace.find(name);
      const std::string keysym =
          instead != keymap.inItsPlace.end() ? instead->second : expectedKeysyms().at(name);
      ChildEnding ending;
      const auto lines = test.observe({"key", name}, &ending, "key " + keysym + " up - ");
      expectPosted(ending);
      EXPECT_EQ(keyEvents(lines), (Events{keysym + " down -", keysym + " up -"})) << "key " << name;
      EXPECT_EQ(heldAfter(lines), "") << "key " << name;
    }
    for (const auto& [arguments, expected] : keymap.keysOfRuns) {
      ChildEnding ending;
      const auto lines = test.observe(arguments, &ending, expected.back());
      expectPosted(ending);
      EXPECT_EQ(keyLines(lines), expected) << ::testing::PrintToString(arguments);
      EXPECT_EQ(heldAfter(lines), "") << ::testing::PrintToString(arguments);
    }
  }
}

// The keys `key z` and `key y` are pressed with under de,us, by the layout
// active: KWin types through its own state, in the active layout, which the
// run asks of it; a wlroots run states the layout of its own keyboard, the
// first, and presses the keys of that one.
struct TwoLayoutsRow {
  unsigned active;
  PerDesktop<std::pair<std::string, std::string>> zAndY;
};

const TwoLayoutsRow kTwoLayoutsRows[] = {
    {1, {{"21", "44"}, {"44", "21"}, {"", ""}, {"", ""}}},
    {0, {{"21", "44"}, {"21", "44"}, {"", ""}, {"", ""}}},
};

void withTwoLayoutsEitherActiveEachNameTypesItself(DesktopTest& test) {
  const std::string cannot = test.desktop().whyNoUserLayouts();
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  if (!usedLayouts(test, "de,us")) return;
  for (const TwoLayoutsRow& row : kTwoLayoutsRows) {
    SCOPED_TRACE("layout " + std::to_string(row.active) + " active");
    std::string why;
    ASSERT_TRUE(test.desktop().activateLayout(row.active, &test.observer_, &why)) << why;
    const auto& [z, y] = row.zAndY.of(test.desktop().kind());
    const std::pair<Arguments, Events> runs[] = {
        {{"key", "z"}, {"key z down - " + z, "key z up - " + z}},
        {{"key", "y"}, {"key y down - " + y, "key y up - " + y}},
        {{"paste"},
         {"key Control_L down - 29", "key v down ctrl 47", "key v up ctrl 47",
          "key Control_L up ctrl 29"}},
    };
    for (const auto& [arguments, expected] : runs) {
      ChildEnding ending;
      const auto lines = test.observe(arguments, &ending, expected.back());
      expectPosted(ending);
      EXPECT_EQ(keyLines(lines), expected) << ::testing::PrintToString(arguments);
    }
  }
}

}  // namespace

const std::vector<SharedCase>& layoutsOnDesktopCases() {
  static const std::vector<SharedCase> cases = {
      {"UnderADvorakAndAGermanKeymapEveryNameTypesWhatTheLayoutTypesForIt",
       underADvorakAndAGermanKeymapEveryNameTypesWhatTheLayoutTypesForIt, __LINE__},
      {"WithTwoLayoutsEitherActiveEachNameTypesItself",
       withTwoLayoutsEitherActiveEachNameTypesItself, __LINE__},
  };
  return cases;
}

}  // namespace desktop_test
