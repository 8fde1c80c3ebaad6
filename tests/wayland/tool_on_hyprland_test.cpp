// The shipped tool end to end on Hyprland, watched by the observer: the
// cases every desktop shares, where everything reaches the window as on
// sway. Hyprland needs a DRM device for its buffers, so it runs only in the
// emulated machine of tests/debian_sid/hyprland.sh; elsewhere the suite is
// skipped, saying so.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "headless_compositor.h"
#include "tool_on_desktop.h"

namespace wayland_test {
namespace {

using ToolOnHyprland =
    desktop_test::OnDesktop<desktop_test::Compositor, desktop_test::makeHyprland>;

[[maybe_unused]] const bool kRegistered =
    desktop_test::registerToolOnDesktop<ToolOnHyprland>("ToolOnHyprland");

}  // namespace
}  // namespace wayland_test
