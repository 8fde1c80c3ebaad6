// The cases every desktop shares, once: every key name, the chords and the
// paste, scroll lines and their cap, interrupted and killed runs, and the
// desktop's server killed or stopped mid-run. Each is a plain function of a
// DesktopTest, with one expected column per desktop where what reaches the
// window differs; a desktop's suite registers them all under its own name
// (registerToolOnDesktop), beside the tests that are its own.
#pragma once

#include <gtest/gtest.h>

#include "desktop_fixture.h"

namespace desktop_test {

// One expectation per desktop that runs the shared cases; `sway` is every
// wlroots compositor's (labwc and cage post through the same virtual
// devices).
template <class T>
struct PerDesktop {
  T sway, kwin, mutter, x;
  const T& of(DesktopKind kind) const {
    switch (kind) {
      case DesktopKind::kKWin: return kwin;
      case DesktopKind::kMutter: return mutter;
      case DesktopKind::kX: return x;
      default: return sway;
    }
  }
};

struct SharedCase {
  const char* name;
  void (*body)(DesktopTest& test);
  int line;  // where it is defined, for GoogleTest's report
};

// What the command `arguments` (a row of the shared chord table: `key c
// cmd`, `paste`, ...) brings the observer's window on `kind`.
const std::vector<std::string>& expectedChord(DesktopKind kind,
                                              const std::vector<std::string>& arguments);

// Stops `tool`, whose chord is under way, in one of its pauses: asleep
// there, between two posts. Only a sleep can be such a pause: the tool
// waits for the desktop by polling, and sleeps nowhere else in a chord once
// its keyboard is in use. A tool caught while it posts is let go on and
// stopped again a moment later; false when it ended first.
bool stopInAPauseOfItsChord(RunningChild* tool);

// Every shared case, in the order they run.
const std::vector<SharedCase>& toolOnDesktopCases();
// Where they are defined.
extern const char kToolOnDesktopFile[];

// Registers each of `cases` (defined in `file`) as a test of `suite` on
// `Fixture` (the suite's TEST_F fixture, so that both kinds of test share
// it). Called once per suite, before the tests run.
template <class Fixture>
bool registerCases(const char* suite, const std::vector<SharedCase>& cases, const char* file) {
  // A shared case run as a test of the suite's fixture.
  class Case : public Fixture {
   public:
    explicit Case(void (*body)(DesktopTest&)) : body_(body) {}
    void TestBody() override { body_(*this); }

   private:
    void (*body_)(DesktopTest&);
  };
  for (const SharedCase& shared : cases) {
    ::testing::RegisterTest(suite, shared.name, nullptr, nullptr, file, shared.line,
                            [body = shared.body]() -> Fixture* { return new Case(body); });
  }
  return true;
}

// Registers every shared case under `suite`.
template <class Fixture>
bool registerToolOnDesktop(const char* suite) {
  return registerCases<Fixture>(suite, toolOnDesktopCases(), kToolOnDesktopFile);
}

}  // namespace desktop_test
