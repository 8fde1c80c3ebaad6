// The small keymap a wlroots key run uploads in place of the user's, read as
// a client reads it (with libxkbcommon) beside the user's own: for a US, a
// dvorak, a German and a two- and four-layout keymap, in each layout, every
// key a run presses for a name types in every modifier state what the
// user's keymap types there, the layout the run states is kept, and each
// modifier key sets the real modifier it sets in the user's keymap. A
// compositor that hands the small keymap back is not taken for the user's.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/linux/modifier_order.h"
#include "platform/wayland/run_keymap.h"
#include "platform/wayland/virtual_keyboard_keymap.h"
#include "platform/wayland_client/user_keymap.h"
#include "platform/wayland_client/xkb_library.h"
#include "synth/key_map.h"

namespace {

namespace fs = std::filesystem;
using keypress::kLinuxKeys;

constexpr uint32_t kXkbOffset = 8;

// The keymap as a compositor hands it: a regular file of no name, its size
// counting the closing NUL.
struct HandedKeymap {
  explicit HandedKeymap(const std::string& text) : size(static_cast<uint32_t>(text.size() + 1)) {
    char name[] = "/tmp/keypress-run-keymap.XXXXXX";
    file = mkstemp(name);
    if (file >= 0) unlink(name);
    if (file >= 0 && write(file, text.c_str(), size) != static_cast<ssize_t>(size)) {
      close(file);
      file = -1;
    }
  }
  ~HandedKeymap() {
    if (file >= 0) close(file);
  }
  int file = -1;
  uint32_t size;
};

struct Xkb {
  Xkb() { context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES); }
  ~Xkb() {
    for (xkb_keymap* keymap : keymaps) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  xkb_keymap* fromNames(const char* layout, const char* variant) {
    const xkb_rule_names names = {"evdev", "pc105", layout, variant, ""};
    return kept(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  }
  xkb_keymap* fromText(const std::string& text) {
    return kept(xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS));
  }
  xkb_keymap* kept(xkb_keymap* keymap) {
    if (keymap != nullptr) keymaps.push_back(keymap);
    return keymap;
  }
  xkb_context* context;
  std::vector<xkb_keymap*> keymaps;
};

std::string textOf(xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string copy = text;
  free(text);
  return copy;
}

std::string nameOf(xkb_keysym_t keysym) {
  char name[64];
  xkb_keysym_get_name(keysym, name, sizeof name);
  return name;
}

// A state of `keymap` as the compositor sets it from a run's modifiers
// request: real modifiers depressed, the layout locked.
struct State {
  State(xkb_keymap* keymap, uint32_t mods, uint32_t layout) : state(xkb_state_new(keymap)) {
    xkb_state_update_mask(state, mods, 0, 0, 0, 0, layout);
  }
  ~State() { xkb_state_unref(state); }
  std::string keysymOf(uint16_t evdevCode) {
    const xkb_keysym_t* keysyms = nullptr;
    const int count = xkb_state_key_get_syms(state, evdevCode + kXkbOffset, &keysyms);
    return count > 0 ? nameOf(keysyms[0]) : "NoSymbol";
  }
  xkb_state* state;
};

// The real modifiers of a modifier state (kLevel* bits).
uint32_t realModifiersOf(uint32_t levelState) {
  return ((levelState & keypress::kLevelShift) ? uint32_t{keypress::kLinuxShift} : 0u) |
         ((levelState & keypress::kLevelControl) ? uint32_t{keypress::kLinuxControl} : 0u) |
         ((levelState & keypress::kLevelAlt) ? uint32_t{keypress::kLinuxAlt} : 0u);
}

// The real modifiers that pressing `evdevCode` sets in `keymap` by its
// modifier map: for the run's keymap, whose compatibility section is empty
// (its compositor sets modifiers from the run's requests alone), the
// section is swapped for one rule that applies every key's modifier map, as
// a client that runs the keys itself (an X server) does.
uint32_t modifiersSetBy(xkb_keymap* keymap, uint16_t evdevCode) {
  xkb_state* state = xkb_state_new(keymap);
  xkb_state_update_key(state, evdevCode + kXkbOffset, XKB_KEY_DOWN);
  const uint32_t real = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED) & 0xffu;
  xkb_state_unref(state);
  return real;
}

std::string withModifierMapRule(std::string text) {
  const std::string empty = "xkb_compatibility \"dulvix-keypress-run\" {\n};\n";
  const size_t at = text.find(empty);
  if (at == std::string::npos) return "";
  return text.replace(at, empty.size(),
                      "xkb_compatibility \"dulvix-keypress-run\" {\n"
                      "  interpret Any+AnyOf(all) { action = SetMods(modifiers = modMapMods); };\n"
                      "};\n");
}

size_t rowOf(const keypress::KeyMapEntry& entry) {
  return static_cast<size_t>(keypress::findLinuxKey(entry.keyCode) - kLinuxKeys.data());
}

size_t rowOf(const char* name) {
  return static_cast<size_t>(keypress::findLinuxKey(*keypress::findKeyCode(name)) -
                             kLinuxKeys.data());
}

// The rows a run with the name `row` marks: its own, V (the paste chord's)
// and the modifier keys any flags may ask for.
bool learn(const std::string& text, keypress::UserKeyCodes* codes, const char* directory) {
  HandedKeymap handed(text);
  const char* why = keypress::readUserKeyCodes(handed.file, handed.size, directory, codes);
  EXPECT_EQ(why, nullptr) << why;
  return why == nullptr;
}

struct UserLayouts {
  const char* layouts;
  const char* variants;
};

const UserLayouts kUserLayouts[] = {
    {"us", ""}, {"us", "dvorak"}, {"de", ""}, {"de,us", ","}, {"de,us,fr,ru", ",,,"},
};

// One name's run in one layout: its keymap against the user's.
void expectTheRunsKeysReadAsTheUsers(xkb_keymap* user, const keypress::UserKeyCodes& codes,
                                     uint32_t layout, const keypress::KeyMapEntry& entry,
                                     Xkb& xkb) {
  const size_t row = rowOf(entry);
  size_t size = 0;
  const char* text = keypress::runKeymapText(codes, layout, &size);
  ASSERT_NE(text, nullptr) << "does not fit";
  ASSERT_EQ(size, strlen(text) + 1);
  xkb_keymap* run = xkb.fromText(text);
  ASSERT_NE(run, nullptr) << text;
  // The compositor keeps the layout the run states, and hands it on.
  EXPECT_EQ(xkb_keymap_num_layouts(run), layout + 1);
  {
    State stated(run, 0, layout);
    EXPECT_EQ(xkb_state_serialize_layout(stated.state, XKB_STATE_LAYOUT_EFFECTIVE), layout);
  }
  const uint16_t code = keypress::userKeyCode(codes, layout, row);
  for (uint32_t levelState = 0; levelState < keypress::kLevelStates; ++levelState) {
    State inUsers(user, realModifiersOf(levelState), layout);
    State inRuns(run, realModifiersOf(levelState), layout);
    EXPECT_EQ(inRuns.keysymOf(code), inUsers.keysymOf(code))
        << "state " << levelState << "\n" << text;
  }
  uint16_t modifierCodes[keypress::kFlagModifierCount];
  ASSERT_TRUE(keypress::userModifierKeyCodes(codes, layout, modifierCodes));
  xkb_keymap* applied = xkb.fromText(withModifierMapRule(text));
  ASSERT_NE(applied, nullptr);
  for (size_t i = 0; i < keypress::kFlagModifierCount; ++i) {
    const uint32_t bit = keypress::kModifierPressOrder[i];
    EXPECT_EQ(modifiersSetBy(user, modifierCodes[i]), bit) << "the user's modifier key " << i;
    EXPECT_EQ(modifiersSetBy(applied, modifierCodes[i]), bit) << "the run's modifier key " << i;
  }
}

class RunKeymap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keypress::loadXkbLibrary()) GTEST_SKIP() << "libxkbcommon.so.0 is not installed";
    if (xkb_.fromNames("us", "") == nullptr) {
      GTEST_SKIP() << "no XKB layouts here (xkeyboard-config) to make the user's keymaps of";
    }
  }
  Xkb xkb_;
};

TEST_F(RunKeymap, EveryNameTypesWhatTheUsersKeymapTypesInEachLayoutAndModifierState) {
  for (const UserLayouts& layouts : kUserLayouts) {
    SCOPED_TRACE(std::string(layouts.layouts) + " " + layouts.variants);
    xkb_keymap* user = xkb_.fromNames(layouts.layouts, layouts.variants);
    ASSERT_NE(user, nullptr);
    keypress::UserKeyCodes codes;
    // As the compositor hands it: the keymap written out.
    ASSERT_TRUE(learn(textOf(user), &codes, nullptr));
    ASSERT_EQ(codes.layouts, xkb_keymap_num_layouts(user));
    for (uint32_t layout = 0; layout < codes.layouts; ++layout) {
      SCOPED_TRACE("layout " + std::to_string(layout));
      for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
        SCOPED_TRACE(entry.keyName);
        expectTheRunsKeysReadAsTheUsers(user, codes, layout, entry, xkb_);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The keymap holds the table's keys on the user's codes and no other key of
// the user's, whatever a run presses: one text for every run in a user
// keymap and layout.
TEST_F(RunKeymap, HoldsTheTablesKeysOnTheUsersCodesAndNoOther) {
  for (const UserLayouts& layouts : kUserLayouts) {
    SCOPED_TRACE(std::string(layouts.layouts) + " " + layouts.variants);
    keypress::UserKeyCodes codes;
    ASSERT_TRUE(learn(textOf(xkb_.fromNames(layouts.layouts, layouts.variants)), &codes, nullptr));
    for (uint32_t layout = 0; layout < codes.layouts; ++layout) {
      std::set<uint32_t> expected;
      for (size_t row = 0; row < kLinuxKeys.size(); ++row) {
        expected.insert(keypress::userKeyCode(codes, layout, row));
      }
      size_t size = 0;
      const char* text = keypress::runKeymapText(codes, layout, &size);
      ASSERT_NE(text, nullptr) << "layout " << layout << " does not fit";
      xkb_keymap* run = xkb_.fromText(text);
      ASSERT_NE(run, nullptr);
      std::set<uint32_t> keys;
      xkb_keymap_key_for_each(
          run,
          [](xkb_keymap* keymap, xkb_keycode_t code, void* into) {
            if (xkb_keymap_num_layouts_for_key(keymap, code) > 0) {
              static_cast<std::set<uint32_t>*>(into)->insert(code - kXkbOffset);
            }
          },
          &keys);
      EXPECT_EQ(keys, expected) << "layout " << layout;
      // Far smaller than the user's keymap, which is what it is for.
      EXPECT_LT(size, textOf(xkb_.fromNames(layouts.layouts, layouts.variants)).size() / 4);
    }
  }
}

// A seat that hands a run the keymap of a run before it (its keyboard the
// last one) or the tool's own hands no user's keymap: nothing is learned
// from it, and what was kept of the user's stays.
TEST_F(RunKeymap, AKeymapTheToolWroteIsNotTakenForTheUsers) {
  char pattern[] = "/tmp/keypress-run-keymap-kept.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  keypress::UserKeyCodes german;
  ASSERT_TRUE(learn(textOf(xkb_.fromNames("de", "")), &german, pattern));
  size_t runSize = 0;
  const std::string runs = keypress::runKeymapText(german, 0, &runSize);
  size_t ownSize = 0;
  const std::string own = keypress::virtualKeyboardKeymapText(&ownSize);
  xkb_keymap* handedOn = xkb_.fromText(runs);
  ASSERT_NE(handedOn, nullptr);
  const std::pair<const char*, std::string> handed[] = {
      {"the run's as written", runs},
      {"the run's as a compositor hands it on", textOf(handedOn)},
      {"the tool's own", own},
  };
  for (const auto& [what, text] : handed) {
    HandedKeymap keymap(text);
    keypress::UserKeyCodes codes;
    EXPECT_EQ(keypress::readUserKeyCodes(keymap.file, keymap.size, pattern, &codes),
              keypress::kKeymapOfARun)
        << what;
    keypress::UserKeyCodes kept;
    ASSERT_TRUE(keypress::readLastKeptKeyCodes(pattern, &kept)) << what;
    EXPECT_EQ(keypress::userKeyCode(kept, 0, rowOf("z")), 21) << what;
    EXPECT_EQ(memcmp(kept.typed, german.typed, sizeof kept.typed), 0) << what;
  }
  fs::remove_all(pattern);
}

}  // namespace
