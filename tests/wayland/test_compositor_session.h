// The suite's own compositor (test_compositor.cpp) as a session of the
// suite: in a runtime directory of its own, what it writes in the session's
// log, read back as lines.
#pragma once

#include <string>
#include <vector>

#include "headless_session.h"

namespace wayland_test {

class TestCompositor : public desktop_test::HeadlessSession {
 public:
  // With `globals` (kde, wlroots, wlroots-keyboard, wlroots-pointer), handing `keymap` to keyboards, answering
  // everything `delayMs` late (test_compositor.cpp says what each means).
  TestCompositor(std::string globals, std::string keymap, int delayMs)
      : globals_(std::move(globals)), keymap_(std::move(keymap)), delayMs_(delayMs) {}
  ~TestCompositor() override { stop(); }

  // The compositor not built (the Wayland server library missing).
  std::string unavailable() const override;
  // Starts it and waits until it listens.
  bool start(std::string* why) override;

  // The socket's path, and what a run is given to reach it: its name, in
  // the session's runtime directory.
  std::string socket() const { return directory() + "/" + kSocketName; }
  std::vector<std::string> toolEnvironment() const {
    return {std::string("WAYLAND_DISPLAY=") + kSocketName, "XDG_RUNTIME_DIR=" + directory()};
  }

  // Every line it wrote so far.
  std::vector<std::string> lines() const;
  // Whether the turn of its display is free: no run, nor a run's guardian,
  // holds it (an flock on the turn file in the runtime directory).
  bool turnIsFree() const;
  // Waits (`timeoutMs` at most) until the turn is free and every client
  // that connected is gone: the runs and their guardians are done, and
  // everything they sent was read. Whether they are.
  bool waitUntilEveryClientIsGone(int timeoutMs) const;
  // Waits (`timeoutMs` at most) until a line from the `from`th on holds
  // `text`; whether one does.
  bool waitForLine(const std::string& text, int timeoutMs, size_t from = 0) const;

 private:
  static constexpr char kSocketName[] = "wayland-test";
  std::string globals_;
  std::string keymap_;
  int delayMs_;
};

// The keys and modifiers a compositor that logged `lines` holds down once
// every client is gone, "" when nothing: KWin keeps a fake input key down
// until some client releases it, whoever pressed it; wlroots releases a
// virtual keyboard's keys with it, but keeps the modifiers it last stated.
// A release the run sent itself is counted either way.
std::string heldAtTheEnd(const std::vector<std::string>& lines);

// The key and axis lines among `lines`: what a run posted.
std::vector<std::string> postedIn(const std::vector<std::string>& lines);

}  // namespace wayland_test
