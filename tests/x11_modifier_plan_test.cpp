// The X backend's modifier decisions, without an X server: a scenario is a
// few keys the user holds and a sequence of key events; each event's plan is
// performed on a simulated server (its keys down) and run (what it holds),
// as the backend performs it, and the steps of every event are compared
// with what the tool must post.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/x11/x11_modifier_plan.h"

namespace {

using keypress::X11KeyEvent;
using keypress::X11ModifierPlan;
using keypress::X11Step;

constexpr uint8_t kShift = 1u << 0;
constexpr uint8_t kLock = 1u << 1;
constexpr uint8_t kControl = 1u << 2;
constexpr uint8_t kAlt = 1u << 3;
constexpr uint8_t kMod2 = 1u << 4;  // Num Lock in most keymaps

// A keymap as a US server has it: the key codes and their modifier bits.
const std::map<std::string, std::pair<uint8_t, uint8_t>> kKeys = {
    {"Control_L", {37, kControl}}, {"Shift_L", {50, kShift}}, {"Shift_R", {62, kShift}},
    {"Alt_L", {64, kAlt}},         {"Caps_Lock", {66, kLock}}, {"Num_Lock", {77, kMod2}},
    {"Control_R", {105, kControl}}, {"c", {54, 0}},           {"v", {55, 0}},
};

uint8_t keycodeOf(const std::string& name) { return kKeys.at(name).first; }

std::string nameOf(uint8_t keycode) {
  for (const auto& [name, key] : kKeys) {
    if (key.first == keycode) return name;
  }
  return std::to_string(keycode);
}

// An event as a scenario writes it: "+c" is c down, "-c" c up, and the
// modifiers its flags want.
struct Event {
  std::string key;
  uint8_t wanted;
};

struct Scenario {
  const char* what;
  std::vector<std::string> userDown;  // keys the user holds at the start
  std::vector<Event> events;
  // Per event, its steps: "+key" a press, "-key" a release, "*" marking one
  // done for flags.
  std::vector<std::string> steps;
};

// The server and the run as the backend keeps them: the steps of each plan
// are performed before the next event is planned.
class SimulatedRun {
 public:
  explicit SimulatedRun(const std::vector<std::string>& userDown) {
    for (const auto& [name, key] : kKeys) modifiersOf_[key.first] = key.second;
    for (const std::string& name : userDown) setDown(keycodeOf(name), true);
    // The backend's order: Shift last.
    flagKeys_[0] = {kControl, keycodeOf("Control_L")};
    flagKeys_[1] = {kAlt, keycodeOf("Alt_L")};
    flagKeys_[2] = {kShift, keycodeOf("Shift_L")};
  }

  // Plans `event`, checks the plan's own rules, performs it and returns its
  // steps in a scenario's words.
  std::string post(const Event& event) {
    const uint8_t keycode = keycodeOf(event.key.substr(1));
    const X11KeyEvent keyEvent = {keycode, event.key[0] == '+', modifiersOf_[keycode] != 0,
                                  event.wanted};
    keypress::HeldKeys held = {};
    for (const Held& key : held_) held.keys[held.count++] = {key.keycode, key.forFlags};
    const keypress::X11KeyboardState state = {&keysDown_, &modifiersOf_, &held, &flagKeys_};
    X11ModifierPlan plan;
    keypress::planKeyEvent(state, keyEvent, &plan);
    std::string text;
    std::map<uint8_t, int> presses;
    for (size_t i = 0; i < plan.count; ++i) {
      const X11Step& step = plan.steps[i];
      if (step.press) {
        pressedByRun_.push_back(step.keycode);
        EXPECT_EQ(++presses[step.keycode], 1) << nameOf(step.keycode) << " pressed twice";
      }
      text += std::string(text.empty() ? "" : " ") + (step.press ? "+" : "-") +
              nameOf(step.keycode) + (step.forFlags ? "*" : "");
      perform(step);
    }
    return text;
  }

  size_t heldCount() const { return held_.size(); }

  // The keys the run pressed that are still down.
  std::string pressedAndStillDown() const {
    std::string down;
    for (const uint8_t keycode : pressedByRun_) {
      if (isDown(keycode)) down += " " + nameOf(keycode);
    }
    return down;
  }

 private:
  bool isDown(uint8_t keycode) const { return (keysDown_[keycode / 8] >> (keycode % 8)) & 1; }

  void setDown(uint8_t keycode, bool down) {
    const uint8_t bit = static_cast<uint8_t>(1u << (keycode % 8));
    keysDown_[keycode / 8] = down ? (keysDown_[keycode / 8] | bit)
                                  : (keysDown_[keycode / 8] & ~bit);
  }

  void perform(const X11Step& step) {
    if (step.press) {
      EXPECT_FALSE(step.forFlags && isDown(step.keycode))
          << nameOf(step.keycode) << " pressed for flags while down";
      setDown(step.keycode, true);
      for (const Held& key : held_) {
        if (key.keycode == step.keycode) return;
      }
      held_.push_back({step.keycode, step.forFlags});
      return;
    }
    setDown(step.keycode, false);
    held_.erase(std::remove_if(held_.begin(), held_.end(),
                               [&](const Held& key) { return key.keycode == step.keycode; }),
                held_.end());
  }

  uint8_t keysDown_[32] = {};
  uint8_t modifiersOf_[256] = {};
  keypress::X11FlagKey flagKeys_[keypress::kX11FlagKeyCount] = {};
  // What the run holds, oldest press first, kept apart from the backend's
  // own ledger.
  struct Held {
    uint8_t keycode;
    bool forFlags;
  };
  std::vector<Held> held_;
  std::vector<uint8_t> pressedByRun_;
};

const Scenario kScenarios[] = {
    {"a chord with Command: Control pressed for it, released after the key-up",
     {},
     {{"+c", kControl}, {"-c", kControl}},
     {"+Control_L* +c", "-c -Control_L*"}},
    {"flag keys released newest first after the key-up",
     {},
     {{"+c", kShift | kControl | kAlt}, {"-c", kShift | kControl | kAlt}},
     {"+Control_L* +Alt_L* +Shift_L* +c", "-c -Shift_L* -Alt_L* -Control_L*"}},
    {"a wanted modifier the user holds already is left alone",
     {"Control_R"},
     {{"+c", kControl}, {"-c", kControl}},
     {"+c", "-c"}},
    {"a user's modifier the event does not want is lifted and never pressed again",
     {"Shift_R", "Alt_L"},
     {{"+c", kControl}, {"-c", kControl}, {"+v", 0}, {"-v", 0}},
     {"-Shift_R -Alt_L +Control_L* +c", "-c -Control_L*", "+v", "-v"}},
    {"Caps Lock is a latched state: left as the user set it",
     {"Caps_Lock"},
     {{"+c", kShift}, {"-c", kShift}},
     {"+Shift_L* +c", "-c -Shift_L*"}},
    {"a modifier the run holds for an earlier key is lifted when a key does not want it",
     {},
     {{"+c", kShift}, {"+v", 0}, {"-v", 0}, {"-c", 0}},
     {"+Shift_L* +c", "-Shift_L +v", "-v", "-c"}},
    {"a flag key held for an earlier key-down is not pressed again while it is down",
     {},
     {{"+c", kControl}, {"+v", kControl}, {"-v", kControl}, {"-c", kControl}},
     {"+Control_L* +c", "+v", "-v -Control_L*", "+Control_L* -c -Control_L*"}},
    {"the modifier key itself: Control down flagged Command is just Control down",
     {},
     {{"+Control_L", kControl}, {"-Control_L", kControl}},
     {"+Control_L", "-Control_L"}},
    {"a modifier key the user holds already is left to the user, down and up",
     {"Control_L"},
     {{"+Control_L", kControl}, {"-Control_L", kControl}},
     {"", ""}},
    {"a modifier other than the three is lifted too: the event has exactly its own",
     {"Num_Lock"},
     {{"+c", 0}, {"-c", 0}},
     {"-Num_Lock +c", "-c"}},
    {"a key pressed twice by the tool is a repeat, held once and released once",
     {},
     {{"+c", 0}, {"+c", 0}, {"-c", 0}},
     {"+c", "+c", "-c"}},
};

TEST(X11ModifierPlan, EachScenarioPostsExactlyItsSteps) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.what);
    ASSERT_EQ(scenario.events.size(), scenario.steps.size());
    SimulatedRun run(scenario.userDown);
    for (size_t i = 0; i < scenario.events.size(); ++i) {
      SCOPED_TRACE("event " + scenario.events[i].key);
      EXPECT_EQ(run.post(scenario.events[i]), scenario.steps[i]);
    }
    // A scenario that ends with every key up leaves the run holding nothing.
    EXPECT_EQ(run.heldCount(), 0u);
    EXPECT_EQ(run.pressedAndStillDown(), "");
  }
}

}  // namespace
