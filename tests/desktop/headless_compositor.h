// A headless wlroots compositor (sway, labwc, cage, phoc, wayfire), Miriway,
// Hyprland (on a machine's DRM device: an emulated machine's) or weston of
// the suite's own, in a runtime directory of its own, run as an
// unprivileged user (sway refuses to run as root): the wlroots ones and
// Miriway offer the virtual keyboard and pointer, weston neither, and the
// one-device Miriways only the device they name.
#pragma once

#include <memory>
#include <string>

#include "desktop.h"

namespace desktop_test {

enum class CompositorKind {
  kSway,
  kWeston,
  kLabwc,
  kCage,
  kPhoc,
  kWayfire,
  kMiriway,
  kMiriwayKeyboardOnly,
  kMiriwayPointerOnly,
  kHyprland,
};

class Compositor : public Desktop {
 public:
  explicit Compositor(CompositorKind kind) : kind_(kind) {}
  ~Compositor() override { stop(); }

  // The program missing, or a place it needs (/dev/shm, /tmp) closed to the
  // user it runs as.
  std::string unavailable() const override;
  // Starts it and waits until its socket answers.
  bool start(std::string* why) override;
  DesktopKind kind() const override;
  // The user's keyboard is the observer's: it gets the layouts' keymap and
  // types once, so that the seat hands its keymap to new keyboards; the
  // active layout is what it states.
  // Miriway hands a new client's keyboard a keymap of its own, never the
  // keymap of the keyboard the user types on, and often passes a run's
  // keymap on only after its keys: a run there cannot read the user's
  // layout, so the layout cases are not Miriway's.
  std::string whyNoUserLayouts() const override;
  bool useLayouts(const std::string& layouts, Observer* observer, std::string* why) override;
  bool activateLayout(unsigned index, Observer* observer, std::string* why) override;
  // How long it may take to answer on its socket once started: longer for
  // Hyprland, which starts slowly in an emulated machine.
  int startsWithinMs() const;
  // Where the compositor offers no virtual pointer to move onto the window,
  // the window is focused once it has the keyboard; Hyprland, drawing in
  // software, may take a minute to map it, and is busy a while after.
  bool startObserver(Observer* observer, std::string* why) override;
  // Mir hands input to its windows from a thread of its own: a request is
  // answered before the window has the event it made.
  bool answersBeforeTheWindowHasIt() const override;
  // Mir often passes a new keyboard's keymap on only after its keys.
  bool mayHandKeysBeforeTheirKeymap() const override;
  // Hyprland's machine is emulated: a run takes some quarter of a second of
  // its two processors, and twenty at once keep them busy past every run's
  // 2 s of waiting. One of each command still meets there.
  int runsAtOnceOfEachCommand() const override;
  // Mir cuts a window off after fewer unread wheel steps than a quarter
  // second of the wheel's pace (bench/README.md).
  int windowPauseKeptMs() const override;

 private:
  CompositorKind kind_;
};

inline std::unique_ptr<Compositor> makeSway() {
  return std::make_unique<Compositor>(CompositorKind::kSway);
}
inline std::unique_ptr<Compositor> makeLabwc() {
  return std::make_unique<Compositor>(CompositorKind::kLabwc);
}
inline std::unique_ptr<Compositor> makeCage() {
  return std::make_unique<Compositor>(CompositorKind::kCage);
}
inline std::unique_ptr<Compositor> makePhoc() {
  return std::make_unique<Compositor>(CompositorKind::kPhoc);
}
inline std::unique_ptr<Compositor> makeWayfire() {
  return std::make_unique<Compositor>(CompositorKind::kWayfire);
}
inline std::unique_ptr<Compositor> makeMiriway() {
  return std::make_unique<Compositor>(CompositorKind::kMiriway);
}
inline std::unique_ptr<Compositor> makeMiriwayKeyboardOnly() {
  return std::make_unique<Compositor>(CompositorKind::kMiriwayKeyboardOnly);
}
inline std::unique_ptr<Compositor> makeMiriwayPointerOnly() {
  return std::make_unique<Compositor>(CompositorKind::kMiriwayPointerOnly);
}
inline std::unique_ptr<Compositor> makeHyprland() {
  return std::make_unique<Compositor>(CompositorKind::kHyprland);
}

}  // namespace desktop_test
