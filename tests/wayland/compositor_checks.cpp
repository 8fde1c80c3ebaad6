/*
 * Runs the tool through the caller's `observe` and compares the events picked out of the
 * observer's lines with lists built here. The checks that run it hand the ending to expectPosted
 * first, so a failed run shows its own status and output beside the event mismatch. The chord
 * builder runs nothing and only computes the list a caller compares against. Mismatches are
 * non-fatal expectations, so one bad key or amount does not hide those after it.
 */
#include "compositor_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "child_process.h"
#include "expected_keysyms.h"
#include "synth/key_map.h"

namespace wayland_test {

void expectPosted(const ChildEnding& ending) {
  EXPECT_EQ(ending.exitCode, 0) << keypress_test::describe(ending);
  EXPECT_EQ(ending.out(), "");
  EXPECT_EQ(ending.err(), "");
}

std::vector<std::string> chordOfModifierKeys(const std::string& keysym,
                                             const std::vector<std::string>& modifiers) {
  static const std::map<std::string, std::string> kKeyOf = {
      {"ctrl", "Control_L"}, {"alt", "Alt_L"}, {"shift", "Shift_L"}};
  // Goes by a fixed order of names, not the order held, and drops the leading plus: alt then shift
  // builds "+shift+alt" and returns "shift+alt".
  auto state = [](const std::vector<std::string>& held) {
    std::string text;
    for (const char* name : {"shift", "ctrl", "alt"}) {
      if (std::find(held.begin(), held.end(), name) != held.end()) text += std::string("+") + name;
    }
    return text.empty() ? std::string("-") : text.substr(1);
  };
  std::vector<std::string> events;
  std::vector<std::string> held;
  for (const std::string& modifier : modifiers) {
    // The state is read before the list changes, so a modifier's own press does not show it yet:
    // ctrl, shift gives "Control_L down -", then "Shift_L down ctrl".
    events.push_back(kKeyOf.at(modifier) + " down " + state(held));
    held.push_back(modifier);
  }
  events.push_back(keysym + " down " + state(held));
  events.push_back(keysym + " up " + state(held));
  // On release the modifier still shows itself: "Shift_L up shift+ctrl", then "Control_L up ctrl".
  for (size_t i = modifiers.size(); i-- > 0;) {
    events.push_back(kKeyOf.at(modifiers[i]) + " up " + state(held));
    held.pop_back();
  }
  return events;
}

void expectEveryKeyAlone(const Observe& observe) {
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    const std::string name(entry.keyName);
    const std::string keysym = expectedKeysyms().at(name);
    ChildEnding ending;
    const auto lines = observe({"key", name}, &ending);
    expectPosted(ending);
    EXPECT_EQ(keyEvents(lines), (std::vector<std::string>{keysym + " down -", keysym + " up -"}))
        << "key " << name;
    EXPECT_EQ(heldAfter(lines), "") << "key " << name;
  }
}

void expectScrollsSignedAndCapped(const Observe& observe, const std::string& down,
                                  const std::string& up) {
  using Events = std::vector<std::string>;
  struct Case {
    std::vector<std::string> arguments;
    Events expected;
  };
  auto steps = [](size_t count, const std::string& step) { return Events(count, step); };
  Events both = steps(2, "vertical " + down);
  both.push_back("horizontal " + up);
  const Case cases[] = {
      {{"scroll", "0", "-3"}, steps(3, "vertical " + down)},
      {{"scroll", "0", "2"}, steps(2, "vertical " + up)},
      {{"scroll", "4", "0"}, steps(4, "horizontal " + up)},    // left
      {{"scroll", "-1", "0"}, steps(1, "horizontal " + down)},  // right
      {{"scroll", "1", "-2"}, both},
      {{"scroll", "0", "0"}, {}},
  };
  for (const Case& c : cases) {
    ChildEnding ending;
    const auto lines = observe(c.arguments, &ending);
    expectPosted(ending);
    EXPECT_EQ(axisEvents(lines), c.expected) << ::testing::PrintToString(c.arguments);
  }
  ChildEnding ending;
  // The lowest 32-bit int has no positive counterpart, so negating it before capping would
  // overflow. The two counts with the total leave room for no other axis event.
  const auto lines = observe({"scroll", "-2147483648", "-2147483648"}, &ending);
  expectPosted(ending);
  const Events axis = axisEvents(lines);
  EXPECT_EQ(std::count(axis.begin(), axis.end(), "vertical " + down), 10000);
  EXPECT_EQ(std::count(axis.begin(), axis.end(), "horizontal " + down), 10000);
  EXPECT_EQ(axis.size(), 20000u);
}

}  // namespace wayland_test
