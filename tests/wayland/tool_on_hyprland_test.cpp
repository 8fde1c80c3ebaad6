// The shipped tool end to end on Hyprland, watched by the observer: the
// cases every desktop shares, where everything reaches the window as on
// sway, and the user's layouts (each on a session of its own). Hyprland
// needs a DRM device for its buffers, so it runs only in the emulated
// machine of tests/debian_sid/hyprland.sh; elsewhere the suites are
// skipped, saying so.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "headless_compositor.h"
#include "layouts_on_desktop.h"
#include "tool_on_desktop.h"

namespace wayland_test {
namespace {

using ToolOnHyprland =
    desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeHyprland>;

// Layouts change the session's keymap: a session of their own.
std::unique_ptr<desktop_test::Compositor> makeHyprlandForLayouts() {
  return desktop_test::makeHyprland();
}
using LayoutsOnHyprland =
    desktop_test::OnDesktop<desktop_test::Compositor, makeHyprlandForLayouts>;

[[maybe_unused]] const bool kRegistered =
    desktop_test::registerToolOnDesktop<ToolOnHyprland>("ToolOnHyprland") &&
    desktop_test::registerLayoutsOnDesktop<LayoutsOnHyprland>("LayoutsOnHyprland");

}  // namespace
}  // namespace wayland_test
