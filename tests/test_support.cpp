#include "test_support.h"

#include <stdio.h>
#include <unistd.h>

#include "cli/dispatch.h"
#include "cli/usage.h"

namespace keypress_test {
namespace {

std::string readAll(FILE* file) {
  std::string text;
  rewind(file);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

}  // namespace

CapturedRun runCaptured(const std::function<keypress::ExitStatus()>& action) {
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  fflush(stdout);
  fflush(stderr);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(fileno(out), STDOUT_FILENO);
  dup2(fileno(err), STDERR_FILENO);
  const keypress::ExitStatus status = action();
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  CapturedRun run{status, readAll(out), readAll(err)};
  fclose(out);
  fclose(err);
  return run;
}

::testing::AssertionResult endedWith(const CapturedRun& run,
                                     keypress::ExitStatus status,
                                     const std::string& err) {
  if (run.status == status && run.err == err && run.out.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "status " << static_cast<int>(run.status) << " (expected "
         << static_cast<int>(status) << "), standard error "
         << ::testing::PrintToString(run.err.substr(0, 200)) << " (expected "
         << ::testing::PrintToString(err.substr(0, 200)) << "), standard output "
         << ::testing::PrintToString(run.out.substr(0, 200));
}

CapturedRun runTool(const std::vector<std::string>& arguments,
                    const recording::Options& options) {
  recording::reset(options);
  std::vector<const char*> argv = {"/usr/local/bin/dulvix-keypress"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return runCaptured([&] {
    return keypress::runCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  });
}

std::vector<recording::Call> recordedCalls() {
  std::vector<recording::Call> calls;
  for (size_t i = 0; i < recording::callCount(); ++i) calls.push_back(recording::call(i));
  return calls;
}

std::vector<recording::Call> recordedCalls(recording::CallKind kind) {
  std::vector<recording::Call> calls;
  for (const recording::Call& c : recordedCalls()) {
    if (c.kind == kind) calls.push_back(c);
  }
  return calls;
}

std::string releaseOrderBreach(const std::vector<long long>& events, long long source,
                               const std::vector<long long>& released) {
  std::vector<long long> expected = events;
  if (source != 0) expected.push_back(source);
  if (released == expected) return "";
  std::string text = "released in the order";
  for (long long id : released) text += " " + std::to_string(id);
  text += ", expected";
  for (long long id : expected) text += " " + std::to_string(id);
  return text;
}

std::string ownershipBreach() {
  using recording::CallKind;
  if (recording::problemCount() > 0) return recording::problem(0);
  if (recording::liveObjectCount() > 0) {
    return std::to_string(recording::liveObjectCount()) + " object(s) never released";
  }
  std::vector<long long> events;  // in order of creation
  long long source = 0;
  for (const recording::Call& c : recordedCalls()) {
    if (c.objectId == 0) continue;
    if (c.kind == CallKind::kSourceCreate) source = c.objectId;
    if (c.kind == CallKind::kKeyboardEventCreate || c.kind == CallKind::kScrollEventCreate) {
      events.push_back(c.objectId);
    }
  }
  std::vector<long long> released;
  for (const recording::Call& c : recordedCalls(CallKind::kRelease)) released.push_back(c.objectId);
  return releaseOrderBreach(events, source, released);
}

std::string usageLine() { return std::string(keypress::kUsageText) + "\n"; }

}  // namespace keypress_test
