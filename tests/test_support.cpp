/*
 * Runs the tool's entry inside the test process and collects what it writes. runTool resets the
 * recording, builds an argument vector and passes the call to runCaptured, which swaps descriptors
 * 1 and 2 for temporary files while it runs. The record is not cleared afterwards, so a test can
 * examine the calls of its last run.
 */
#include "test_support.h"

#include <stdio.h>
#include <unistd.h>

#include "cli/dispatch.h"
#include "cli/usage.h"

namespace keypress_test {
namespace {

std::string readAll(FILE* file) {
  std::string text;
  // Writing through the duplicated descriptor moved the shared file offset, so reading has to
  // start by going back.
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
  // Text still buffered from before would otherwise be flushed into the temporary files and count
  // as the run's output.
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
  // Each text is cut to 200 bytes to keep the failure message short.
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
  // The terminating null is not counted: {"scroll", "4", "0"} gives five entries and a count of 4.
  argv.push_back(nullptr);
  return runCaptured([&] {
    return keypress::runCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  });
}

std::string usageLine() { return std::string(keypress::kUsageText) + "\n"; }

}  // namespace keypress_test
