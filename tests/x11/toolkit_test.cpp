// A real toolkit's text entry (Tk, through wish) receives what the tool
// types: `paste` inserts what another client holds on the clipboard, and
// `key c cmd` copies the entry's selection to the clipboard. Tk on X binds
// <<Paste>> and <<Copy>> to Control-V and Control-C, as GTK and Qt do.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tool_fixture.h"

namespace x11_test {
namespace {

// Arguments: the folder to report in, then "paste" (an empty entry) or
// "copy" (an entry whose whole text is selected). Writes `ready` once the
// entry has the keyboard focus, and `entry` with the entry's text whenever
// it changes.
constexpr char kEntryScript[] = R"(
lassign $argv folder mode
proc report {args} {
  global folder content
  set f [open $folder/entry.tmp w]
  puts -nonewline $f $content
  close $f
  file rename -force $folder/entry.tmp $folder/entry
}
set content ""
entry .e -textvariable content -width 40
pack .e
wm geometry . +0+0
if {$mode eq "copy"} {
  set content "text the entry copies"
  .e selection range 0 end
}
trace add variable content write report
tkwait visibility .e
focus -force .e
update
close [open $folder/ready w]
)";

// Argument: the folder to report in. Puts a text on the clipboard, holds
// it, and writes `owner-ready` once it does.
constexpr char kOwnerScript[] = R"(
set folder [lindex $argv 0]
wm withdraw .
clipboard clear
clipboard append "text from another client"
update
close [open $folder/owner-ready w]
)";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  while (!condition()) {
    if (nowMs() >= deadline) return false;
    sleepMs(5);
  }
  return true;
}

class ToolkitEntry : public ToolOnDisplay {
 protected:
  void SetUp() override {
    ToolOnDisplay::SetUp();
    if (std::string(KEYPRESS_WISH_PATH).empty() || std::string(KEYPRESS_XSEL_PATH).empty()) {
      GTEST_SKIP() << "wish or xsel is not installed (tests/run.sh installs tk and xsel)";
    }
    char folder[] = "/tmp/keypress-toolkit-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::ofstream(folder_ + "/entry.tcl") << kEntryScript;
    std::ofstream(folder_ + "/owner.tcl") << kOwnerScript;
  }

  void TearDown() override {
    for (keypress_test::RunningChild* child : {&entry_, &owner_}) {
      if (child->pid() > 0) keypress_test::processTerminate(child, SIGTERM, kRunTimeoutMs);
    }
    if (!folder_.empty()) {
      for (const char* name : {"entry.tcl", "owner.tcl", "ready", "owner-ready", "entry"}) {
        unlink((folder_ + "/" + name).c_str());
      }
      rmdir(folder_.c_str());
    }
    ToolOnDisplay::TearDown();
  }

  void startEntry(const std::string& mode) {
    std::string why;
    ASSERT_TRUE(keypress_test::startTool(
        clientOf(KEYPRESS_WISH_PATH, {folder_ + "/entry.tcl", folder_, mode}, display()),
        &entry_, &why))
        << why;
    ASSERT_TRUE(waitFor([&] { return exists(folder_ + "/ready"); }, kRunTimeoutMs))
        << "the entry never had the focus";
  }

  std::string folder_;
  keypress_test::RunningChild entry_, owner_;
};

TEST_F(ToolkitEntry, PasteInsertsWhatAnotherClientHoldsOnTheClipboard) {
  std::string why;
  ASSERT_TRUE(keypress_test::startTool(
      clientOf(KEYPRESS_WISH_PATH, {folder_ + "/owner.tcl", folder_}, display()), &owner_,
      &why))
      << why;
  ASSERT_TRUE(waitFor([&] { return exists(folder_ + "/owner-ready"); }, kRunTimeoutMs));
  startEntry("paste");

  const ToolRun result = run({"paste"});
  expectQuietSuccess(result.ending);
  EXPECT_TRUE(waitFor([&] { return readFile(folder_ + "/entry") == "text from another client"; },
                      kRunTimeoutMs))
      << "the entry holds '" << readFile(folder_ + "/entry") << "'";
  EXPECT_EQ(heldDown(), "");
}

TEST_F(ToolkitEntry, KeyCCmdCopiesTheSelection) {
  startEntry("copy");
  const ToolRun result = run({"key", "c", "cmd"});
  expectQuietSuccess(result.ending);
  std::string clipboard;
  EXPECT_TRUE(waitFor(
      [&] {
        const keypress_test::ChildEnding reader = keypress_test::runToolToItsEnd(
            clientOf(KEYPRESS_XSEL_PATH, {"--clipboard", "--output"}, display()), kRunTimeoutMs);
        if (reader.exitCode < 0) return false;
        clipboard = reader.out();
        return clipboard == "text the entry copies";
      },
      kRunTimeoutMs))
      << "the clipboard holds '" << clipboard << "'";
  EXPECT_EQ(readFile(folder_ + "/entry"), "") << "the entry changed";
  EXPECT_EQ(heldDown(), "");
}

}  // namespace
}  // namespace x11_test
