// The tool under other keycode sets and keyboard layouts: each key name
// arrives as the key that types what it names, or, where the layout has no
// such key, as the key in its place; the modifiers are the server's own
// modifier keys, whatever their numbers.
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "named_keys.h"
#include "synth/key_map.h"
#include "tool_fixture.h"
#include "x_connection.h"
#include "x_keymaps.h"

namespace x11_test {
namespace {

// Loads one keymap after another onto the display, runs the tool under each, and compares the
// events the observer saw with the key that the keymap now in force calls for. useKeymap() has to
// come before any lookup, because keyTyping() and expectedKey() ask the observer, which answers
// from the keymap it read when it was opened. The table of XKB names is read again after each
// switch for the same reason. The last test leaves the layout alone and empties the server's
// Control row instead.
constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT, kControlMask = XCB_MOD_MASK_CONTROL;

class ToolUnderKeymaps : public ToolOnDisplay {
 protected:
  // A keymap stays on the display after a test ends, so the US one is put back here. EXPECT rather
  // than ASSERT lets the base class's TearDown run even when that fails.
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(setKeymap(display(), {"-keycodes", "evdev", "-layout", "us"}, &why)) << why;
    ToolOnDisplay::TearDown();
  }

  // Puts the keymap on the display and has the observer read it anew.
  bool useKeymap(const Args& setxkbmapArguments) {
    std::string why;
    // ADD_FAILURE records the reason but does not leave the function; the false result lets the
    // caller's ASSERT_TRUE end the test before the tool runs under the wrong keymap.
    if (!setKeymap(display(), setxkbmapArguments, &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    observer_.close();
    if (!observer_.open(display(), &why)) {
      ADD_FAILURE() << why;
      return false;
    }
    return true;
  }

  // The key whose first keysym is `keysym`, or 0.
  uint8_t keyTyping(uint32_t keysym) {
    // X keycodes run from 8 to 255, which leaves 0 free to mean "no key". The counter is an int
    // because a uint8_t would wrap after 255 and never end the loop. When several keys type the
    // keysym, the lowest keycode wins.
    for (int keycode = 8; keycode < 256; ++keycode) {
      if (observer_.keysymOf(static_cast<uint8_t>(keycode)) == keysym) {
        return static_cast<uint8_t>(keycode);
      }
    }
    return 0;
  }

  // The key the name must arrive as: the one typing its keysym, else the
  // one in its place.
  uint8_t expectedKey(const std::string& name,
                      const std::map<std::string, uint8_t>& positions) {
    // On AZERTY "a" is found by keysym, on the key in the US Q place. On the Russian layout no key
    // has the Latin a first, so the name falls back to whatever keycode carries AC01.
    const uint8_t typing = keyTyping(expectedKeysym(name));
    if (typing != 0) return typing;
    const auto found = positions.find(expectedPosition(name));
    return found == positions.end() ? 0 : found->second;
  }
};

struct Keymap {
  const char* what;
  Args setxkbmap;
};

// The second row keeps the US letters and changes only the keycode set; the later rows move or
// replace the letters themselves.
const Keymap kKeymaps[] = {
    {"us, evdev keycodes", {"-keycodes", "evdev", "-layout", "us"}},
    {"us, xfree86 keycodes", {"-keycodes", "xfree86", "-layout", "us"}},
    {"German", {"-layout", "de"}},
    {"French (AZERTY)", {"-layout", "fr"}},
    {"US Dvorak", {"-layout", "us", "-variant", "dvorak"}},
    {"Russian", {"-layout", "ru"}},
};

TEST_F(ToolUnderKeymaps, EveryNameArrivesAsWhatItNamesOrAsTheKeyInItsPlace) {
  for (const Keymap& keymap : kKeymaps) {
    SCOPED_TRACE(keymap.what);
    ASSERT_TRUE(useKeymap(keymap.setxkbmap));
    const std::map<std::string, uint8_t> positions = keycodesByXkbName(display());
    ASSERT_FALSE(positions.empty()) << "xkbcomp read no key names";
    int byPosition = 0;
    for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
      const std::string name(entry.keyName);
      SCOPED_TRACE("key " + name);
      const uint8_t expected = expectedKey(name, positions);
      // Zero means that neither the keysym nor the place led to a key, so there would be nothing
      // to compare the run with.
      ASSERT_NE(expected, 0) << "the keymap has no key for '" << name << "'";
      // Repeats the first lookup of expectedKey(), so it counts exactly the names that took the
      // fallback; the count is only printed, not checked.
      if (keyTyping(expectedKeysym(name)) == 0) ++byPosition;

      const ToolRun result = run({"key", name});
      expectQuietSuccess(result.ending);
      // For "a" on the US evdev keymap this is "38v 38^". It must be an ASSERT, since the check
      // after it reads events[0]; the message guards against an empty list itself because it is
      // built when the comparison fails.
      ASSERT_EQ(transitions(result.events),
                std::to_string(expected) + "v " + std::to_string(expected) + "^")
          << "keysym 0x" << std::hex << expectedKeysym(name) << " arrived as keysym 0x"
          << (result.events.empty() ? 0 : observer_.keysymOf(result.events[0].detail));
      EXPECT_EQ(result.events[0].state, 0);
      EXPECT_EQ(heldDown(), "");
    }
    printf("[ figures  ] %s: %d of %zu names by position\n", keymap.what, byPosition,
           keypress::kKeyMap.size());
  }
}

// The modifier's keycode is taken from the first event and then judged by the server's modifier
// map and by its keysym, so no keycode is written down that would hold under one keycode set only.
TEST_F(ToolUnderKeymaps, ChordsUseTheServersModifierKeysAndTheKeyThatTypesTheLetter) {
  struct Chord {
    Args args;
    const char* letter;
    uint16_t modifiers;
  };
  const Chord chords[] = {
      {{"paste"}, "v", kControlMask},
      {{"key", "c", "cmd"}, "c", kControlMask},
      {{"key", "z", "ctrl"}, "z", kControlMask},
      {{"key", "q", "shift"}, "q", kShiftMask},
  };
  for (const Keymap& keymap : kKeymaps) {
    SCOPED_TRACE(keymap.what);
    ASSERT_TRUE(useKeymap(keymap.setxkbmap));
    const std::map<std::string, uint8_t> positions = keycodesByXkbName(display());
    for (const Chord& chord : chords) {
      SCOPED_TRACE(argsText(chord.args));
      const ToolRun result = run(chord.args);
      expectQuietSuccess(result.ending);
      SCOPED_TRACE(timeline(result.events));
      // Guards the indexing below: events[0] is the modifier going down and events[1] the letter's
      // press.
      ASSERT_EQ(result.events.size(), 4u) << transitions(result.events);
      const uint8_t modifier = result.events[0].detail;
      const uint8_t key = expectedKey(chord.letter, positions);
      EXPECT_EQ(observer_.modifierMaskOf(modifier), chord.modifiers);
      EXPECT_TRUE(observer_.keysymOf(modifier) == XK_Control_L ||
                  observer_.keysymOf(modifier) == XK_Shift_L)
          << "keysym 0x" << std::hex << observer_.keysymOf(modifier);
      const std::string m = std::to_string(modifier), k = std::to_string(key);
      // A paste on the US evdev keymap gives "37v 55v 55^ 37^": the modifier encloses the letter.
      EXPECT_EQ(transitions(result.events), m + "v " + k + "v " + k + "^ " + m + "^");
      EXPECT_EQ(result.events[1].state, chord.modifiers);
      EXPECT_EQ(heldDown(), "");
    }
  }
}

// Replaces the keycodes the server's modifier map binds to `modifierIndex`
// (0 Shift, 1 Lock, 2 Control, ...) with none.
bool clearModifier(const std::string& display, int modifierIndex, std::string* why) {
  xcb_connection_t* connection = connectTo(display, why);
  if (connection == nullptr) return false;
  bool done = false;
  auto* map = static_cast<xcb_get_modifier_mapping_reply_t*>(replyWithin(
      connection, xcb_get_modifier_mapping(connection).sequence, kAnswerMs));
  if (map != nullptr) {
    // The reply holds eight rows, one per modifier, of `per` keycodes each. With 4 per modifier,
    // Control (index 2) fills entries 8 to 11, and zeros there mark unused slots.
    const int per = map->keycodes_per_modifier;
    std::vector<xcb_keycode_t> keycodes(xcb_get_modifier_mapping_keycodes(map),
                                        xcb_get_modifier_mapping_keycodes(map) + 8 * per);
    std::fill(keycodes.begin() + modifierIndex * per,
              keycodes.begin() + (modifierIndex + 1) * per, 0);
    auto* set = static_cast<xcb_set_modifier_mapping_reply_t*>(replyWithin(
        connection,
        xcb_set_modifier_mapping(connection, map->keycodes_per_modifier, keycodes.data())
            .sequence,
        kAnswerMs));
    // Waiting for the reply ensures the new map is in force before the tool starts. The server may
    // also answer with a status other than success, for instance while an affected key is down.
    done = set != nullptr && set->status == XCB_MAPPING_STATUS_SUCCESS;
    if (!done) *why = "the server did not take the modifier map";
    free(set);
    free(map);
  } else {
    *why = "the server did not give its modifier map";
  }
  xcb_disconnect(connection);
  return done;
}

TEST_F(ToolUnderKeymaps, AServerWithoutAControlKeyGetsNoKeyEventsAtAll) {
  std::string why;
  ASSERT_TRUE(clearModifier(display(), 2, &why)) << why;
  struct Case {
    Args args;
    int status;
    std::string err;
  };
  // Even a plain "a", which needs no Control, is refused, while scrolling goes through buttons and
  // still works.
  const Case cases[] = {
      {{"paste"}, 1, "cannot create paste shortcut\n"},
      {{"key", "c", "cmd"}, 1, "cannot create key event\n"},
      {{"key", "a"}, 1, "cannot create key event\n"},
      {{"scroll", "0", "-1"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(argsText(c.args));
    const ToolRun result = run(c.args);
    EXPECT_EQ(result.ending.exitCode, c.status) << describe(result.ending);
    EXPECT_EQ(result.ending.err(), c.err);
    // A refused run must have posted nothing at all, not even a press that it released again.
    EXPECT_EQ(transitions(result.events), c.status == 0 ? "button5v button5^" : "(nothing)");
    EXPECT_EQ(heldDown(), "");
  }
}

}  // namespace
}  // namespace x11_test
