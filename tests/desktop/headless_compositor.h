// A headless wlroots compositor (sway, labwc, cage, phoc) or weston of the suite's
// own, in a runtime directory of its own, run as an unprivileged user (sway
// refuses to run as root): the wlroots ones offer the virtual keyboard and
// pointer, weston neither.
#pragma once

#include <memory>
#include <string>

#include "desktop.h"

namespace desktop_test {

enum class CompositorKind { kSway, kWeston, kLabwc, kCage, kPhoc };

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
  std::string whyNoUserLayouts() const override { return ""; }
  bool useLayouts(const std::string& layouts, Observer* observer, std::string* why) override;
  bool activateLayout(unsigned index, Observer* observer, std::string* why) override;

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

}  // namespace desktop_test
