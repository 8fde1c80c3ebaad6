// Runs of the shipped tool on the suite's virtual display, each captured by
// the test's observer from the tool's start to its exit.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "x_clients.h"
#include "x_fixture.h"

namespace x11_test {

using Args = std::vector<std::string>;

// A run that has not ended this long after it was started (or after its
// server died) is taken for hung. Under a launcher (valgrind) a run starts
// and ends several times slower, the more so on a busy machine.
inline const int kRunTimeoutMs =
    keypress_test::launcherWords("KEYPRESS_X_TEST_LAUNCHER").empty() ? 10000 : 60000;

struct ToolRun {
  ChildEnding ending;
  std::vector<DeviceEvent> events;
};

inline std::string argsText(const Args& args) {
  std::string text = "dulvix-keypress";
  for (const std::string& arg : args) text += " '" + arg + "'";
  return text;
}

// The run succeeded the way the tool does: status 0 and not a byte written.
inline void expectQuietSuccess(const ChildEnding& ending) {
  EXPECT_EQ(describe(ending), "exited with status 0") << "stderr: " << ending.err();
  EXPECT_EQ(ending.out(), "");
  EXPECT_EQ(ending.err(), "");
}

class ToolOnDisplay : public OnVirtualDisplay {
 protected:
  // Runs the tool with `args` on the shared display and captures what the
  // server processed from start to exit. `during` is called once the tool
  // has started, with its process id.
  ToolRun run(const Args& args, const std::function<void(pid_t)>& during = nullptr,
              EventObserver::Copies copies = EventObserver::Copies::kRecordedAndDelivered) {
    return runWith(toolOn(display(), args), during, copies);
  }
  // The same with what a caller hands the tool besides (toolOn's start,
  // changed).
  ToolRun runWith(const keypress_test::ToolStart& tool,
              const std::function<void(pid_t)>& during = nullptr,
              EventObserver::Copies copies = EventObserver::Copies::kRecordedAndDelivered) {
    ToolRun result;
    std::string why;
    if (!observer_.start(&why, copies)) {
      ADD_FAILURE() << why;
      return result;
    }
    keypress_test::RunningChild child;
    if (!keypress_test::startTool(tool, &child, &why)) {
      ADD_FAILURE() << why;
    } else {
      if (during) during(child.pid());
      result.ending = keypress_test::processFinish(&child, kRunTimeoutMs);
    }
    result.events = observer_.stop();
    return result;
  }
};

}  // namespace x11_test
