// The cases every desktop shares (tool_on_desktop.h), on X: an Xvfb of the
// suite's own, watched by the X observer.
#include "tool_on_desktop.h"
#include "x_desktop.h"

namespace x11_test {
namespace {

class ToolOnX : public desktop_test::OnDesktop<XDesktop, makeX> {};

const bool kRegistered = desktop_test::registerToolOnDesktop<ToolOnX>("ToolOnX");

}  // namespace
}  // namespace x11_test
