// The paste reaches a real toolkit: a GTK 3 entry (tests/gnome/
// gtk_paste_window.py) with the clipboard filled receives the text when the
// tool pastes, under a US layout and under dvorak, where Control-V is
// Control and the key marked V.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "mutter_session.h"

namespace gnome_test {
namespace {

constexpr char kPython[] = "/usr/bin/python3";

// Why the GTK window cannot run here ("" when it can).
std::string gtkUnavailable() {
  keypress_test::ChildSpec plan;
  plan.program = kPython;
  plan.argv = {kPython, "-c", "import gi; gi.require_version('Gtk', '3.0')"};
  plan.withheld = keypress_test::sessionVariables();
  if (access(kPython, X_OK) != 0) return "python3 is not installed";
  RunningChild check;
  std::string why;
  if (!keypress_test::processStart(plan, &check, &why)) return why;
  const ChildEnding ending = keypress_test::processFinish(&check, 30000);
  if (ending.exitCode != 0) {
    return "GTK 3 for Python is not installed (tests/run.sh installs python3-gi and "
           "gir1.2-gtk-3.0)";
  }
  return "";
}

std::string contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits (10 s at most) until `path` holds `wanted`; returns what it holds.
std::string waitForContents(const std::string& path, const std::string& wanted) {
  std::string now;
  for (int waited = 0; waited < 10000; waited += 50) {
    now = contents(path);
    if (now == wanted) break;
    usleep(50000);
  }
  return now;
}

TEST(GtkOnMutter, PasteFillsAGtkEntryUnderUsAndDvorak) {
  std::string why = Mutter().unavailable();
  if (why.empty()) why = gtkUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const std::string variant : {"", "dvorak"}) {
    SCOPED_TRACE("layout us " + variant);
    Mutter mutter("us", variant);
    std::string failure;
    ASSERT_TRUE(mutter.start(&failure)) << failure;
    char pattern[] = "/tmp/keypress-gtk.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string ready = directory + "/ready";
    const std::string entry = directory + "/entry";
    const std::string text = "pasted under us " + variant;
    const keypress_test::ChildSpec plan = desktop_test::specOf(
        {kPython, KEYPRESS_GTK_WINDOW_PATH, text, ready, entry},
        {"WAYLAND_DISPLAY=" + mutter.socket(), "GDK_BACKEND=wayland", "HOME=" + directory,
         "XDG_RUNTIME_DIR=" + directory, "NO_AT_BRIDGE=1",
         "DBUS_SESSION_BUS_ADDRESS=" + mutter.bus()});
    RunningChild window;
    ASSERT_TRUE(keypress_test::processStart(plan, &window, &failure)) << failure;
    const bool readied = waitForContents(ready, "ready") == "ready";
    ChildEnding ending;
    if (readied) {
      ending = keypress_test::runShippedTool({"paste"}, mutter.toolEnvironment());
    }
    const std::string pasted = readied ? waitForContents(entry, text) : "";
    kill(window.pid(), SIGTERM);
    const ChildEnding windowEnding = keypress_test::processFinish(&window, 5000);
    unlink(ready.c_str());
    unlink(entry.c_str());
    rmdir(directory.c_str());
    ASSERT_TRUE(readied) << "the GTK window got no focus; it wrote:\n" << windowEnding.err();
    EXPECT_EQ(ending.exitCode, 0) << describe(ending);
    EXPECT_EQ(ending.err(), "");
    EXPECT_EQ(pasted, text) << windowEnding.err();
  }
}

}  // namespace
}  // namespace gnome_test
