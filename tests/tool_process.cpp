#include "tool_process.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace keypress_test {

const std::string kShippedTool = KEYPRESS_TOOL_PATH;
const std::string kRecordedTool = KEYPRESS_RECORDED_PATH;

namespace {

constexpr size_t kTraceFd = 3;
constexpr size_t kLauncherLogFd = 4;
// A child that stays silent this long is taken for hung and killed, so that
// a tool that never ends fails the test instead of stalling the suite.
constexpr int64_t kHangGuardNs = int64_t{30000} * 1000000;

ChildSpec specOf(const Launch& launch) {
  ToolStart start;
  start.program = launch.program;
  // No display is passed on: the shipped binary must meet no X server here,
  // and must never type into the session of whoever runs the suite.
  start.withheld = {"KEYPRESS_RECORDING_"};
  start.environment = launch.environment;
  start.launcher = testLauncher();
  ChildSpec plan = toolSpec(start);
  plan.argv = launch.argv;
  // A held run waits on its standard input, which the test ends when due.
  plan.plugs = {launch.hold.afterPost >= 0 ? Stream::kFed : launch.in, launch.out,
                launch.errFile >= 0 ? Plug::file(launch.errFile) : Plug(launch.err)};
  if (launch.trace || !plan.launcher.empty()) {
    plan.plugs.push_back(launch.trace ? Stream::kPipe : Stream::kClosed);
  }
  if (launch.trace) {
    plan.environment.push_back("KEYPRESS_RECORDING_TRACE_FD=" + std::to_string(kTraceFd));
  }
  if (!plan.launcher.empty()) plan.plugs.push_back(Stream::kPipe);
  if (launch.hold.afterPost >= 0) {
    plan.environment.push_back("KEYPRESS_RECORDING_WAIT_AFTER_POST=" +
                               std::to_string(launch.hold.afterPost));
  }
  plan.addressSpace = launch.addressSpace;
  plan.inChild = launch.inChild;
  return plan;
}

// When the interruption is due (0: not yet known), given what the trace
// shows so far.
int64_t interruptionDue(const Launch& launch, int64_t startedNs, const std::string& trace) {
  const auto& interruption = launch.interruption;
  if (interruption.signal == 0) return 0;
  if (interruption.afterLine.empty()) return startedNs + interruption.delayNs;
  if (("\n" + trace).find("\n" + interruption.afterLine + " ") == std::string::npos) return 0;
  return monotonicNs() + interruption.delayNs;
}

// When a held run may go on (0: not yet known), given what the trace shows
// so far: its whole lines only, since a line may come in several writes.
int64_t holdEnds(const Launch& launch, const std::string& trace) {
  const std::string wanted = "\n" + launch.hold.untilLine + " ";
  const size_t at = ("\n" + trace).find(wanted);
  if (at == std::string::npos || trace.find('\n', at) == std::string::npos) return 0;
  const std::string line = trace.substr(at, trace.find('\n', at) - at);
  const size_t t = line.find(" t=");
  if (t == std::string::npos) return 0;
  return strtoll(line.c_str() + t + 3, nullptr, 10) + launch.hold.marginNs;
}

// How often a run that may be stopped is checked for it.
constexpr int64_t kStopCheckNs = 5 * 1000000;

// Notes the first stop of `child` with the trace as it stood, then lets the
// child go on.
void resumeIfStopped(RunningChild* child, Ending* ending) {
  int stopSignal = 0;
  if (!processWaitForStop(child, 0, &stopSignal)) return;
  // Whatever the child wrote before it stopped is in the pipes by now.
  std::string why;
  const int64_t drainedBy = monotonicNs() + kStopCheckNs;
  while (processPump(child, drainedBy, &why) && monotonicNs() < drainedBy) {
  }
  if (ending->stoppedBy == 0) {
    ending->stoppedBy = stopSignal;
    ending->traceWhenStopped = child->written(kTraceFd);
  }
  kill(child->pid(), SIGCONT);
}

}  // namespace

ToolStart shippedTool(const Args& arguments, const Args& environment) {
  ToolStart start;
  start.arguments = arguments;
  start.environment = environment;
  return start;
}

ChildSpec toolSpec(const ToolStart& start) {
  ChildSpec plan;
  plan.program = start.program;
  plan.argv = {start.program};
  plan.argv.insert(plan.argv.end(), start.arguments.begin(), start.arguments.end());
  plan.launcher = start.launcher;
  plan.withheld = sessionVariables();
  plan.withheld.insert(plan.withheld.end(), start.withheld.begin(), start.withheld.end());
  for (const std::string& entry : start.environment) {
    plan.withheld.push_back(entry.substr(0, entry.find('=') + 1));
  }
  plan.environment = start.environment;
  plan.inChild = start.inChild;
  if (!start.plugs.empty()) plan.plugs = start.plugs;
  plan.starvation = start.starvation;
  return plan;
}

bool startTool(const ToolStart& start, RunningChild* child, std::string* why) {
  return processStart(toolSpec(start), child, why);
}

ChildEnding runToolToItsEnd(const ToolStart& start, int timeoutMs) {
  RunningChild child;
  std::string why;
  if (!startTool(start, &child, &why)) {
    ChildEnding ending;
    ending.written = {"", "", why};
    return ending;
  }
  return processFinish(&child, timeoutMs);
}

std::string describe(const Ending& ending) {
  ChildEnding child;
  child.exitCode = ending.exitCode;
  child.signal = ending.signal;
  return describe(child);
}

Launch tool(const std::string& program, const Args& args) {
  Launch launch;
  launch.program = program;
  launch.argv = {program};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  return launch;
}

Launch refusedTool(const Args& args) {
  if (!kShippedToolMayPost) return tool(kShippedTool, args);
  Launch launch = tool(kRecordedTool, args);
  launch.environment.push_back("KEYPRESS_RECORDING_PERMISSION=denied");
  return launch;
}

const Args& testLauncher() {
  static const Args words = launcherWords("KEYPRESS_TEST_LAUNCHER");
  return words;
}

Ending run(const Launch& launch) {
  Ending ending;
  RunningChild child;
  std::string why;
  if (!processStart(specOf(launch), &child, &why)) {
    ADD_FAILURE() << why;
    return ending;
  }
  const int64_t startedNs = monotonicNs();
  int64_t due = interruptionDue(launch, startedNs, "");
  int64_t holdEndsAt = 0;
  for (bool open = true; open;) {
    if (child.feed() >= 0 && holdEndsAt != 0 && monotonicNs() >= holdEndsAt) {
      processEndFeed(&child);
    }
    if (due != 0 && ending.interruptedAt == 0 && monotonicNs() >= due) {
      // Not reaped unless a stop check found it ended: then there is
      // nobody to send it to (and kill(-1) would reach every process).
      if (child.pid() > 0) kill(child.pid(), launch.interruption.signal);
      ending.interruptedAt = monotonicNs();
    }
    int64_t until = child.lastHeardNs() + kHangGuardNs;
    if (due != 0 && ending.interruptedAt == 0) until = std::min(until, due);
    if (launch.resumeWhenStopped) until = std::min(until, monotonicNs() + kStopCheckNs);
    if (child.feed() >= 0 && holdEndsAt != 0) until = std::min(until, holdEndsAt);
    open = processPump(&child, until, &why);
    if (launch.resumeWhenStopped) resumeIfStopped(&child, &ending);
    if (!why.empty() || monotonicNs() - child.lastHeardNs() >= kHangGuardNs) {
      ADD_FAILURE() << (why.empty() ? "the child said nothing for 30 s; killed" : why);
      if (child.pid() > 0) kill(child.pid(), SIGKILL);
      break;
    }
    if (due == 0) due = interruptionDue(launch, startedNs, child.written(kTraceFd));
    if (child.feed() >= 0 && holdEndsAt == 0) holdEndsAt = holdEnds(launch, child.written(kTraceFd));
  }
  ChildEnding end;
  processWait(&child, -1, &end);
  ending.exitCode = end.exitCode;
  ending.signal = end.signal;
  ending.out = end.out();
  ending.err = end.err();
  ending.trace = end.at(kTraceFd);
  EXPECT_EQ(end.at(kLauncherLogFd), "")
      << "from the launcher, running " << ::testing::PrintToString(launch.argv);
  return ending;
}

}  // namespace keypress_test
