// The command grammar and the permission gate, through the tool's entry.
#include <gtest/gtest.h>

#include "cli/dispatch.h"
#include "test_support.h"

namespace {

using keypress::ExitStatus;
using keypress_test::endedWith;
using keypress_test::recordedCalls;
using keypress_test::runTool;
using recording::CallKind;
using Args = std::vector<std::string>;

// Each list runs once with the permission granted and once denied, and must end the same way with
// an empty platform record. That pins the order: the shape is judged before the permission is
// asked for.
TEST(Dispatch, WrongShapesGetUsageWithoutAskingPermission) {
  // Command words match exactly, so a capital or a trailing space is enough to spoil one. The
  // counts sit on either side of what is accepted: key takes one or two operands, scroll exactly
  // two, paste none.
  const std::vector<Args> wrongShapes = {
      {},
      {""},
      {"PASTE"},
      {"Paste"},
      {"paste "},
      {"paste", "extra"},
      {"paste", "a", "b"},
      {"key"},
      {"KEY", "a"},
      {"Key", "a", "cmd"},
      {"key", "a", "cmd", "extra"},
      {"key", "a", "cmd", "shift", "alt"},
      {"scroll"},
      {"scroll", "5"},
      {"SCROLL", "1", "2"},
      {"scroll", "1", "2", "3"},
      {"--help"},
      {"-h"},
      {"type", "hello"},
  };
  for (const bool granted : {true, false}) {
    for (const Args& args : wrongShapes) {
      SCOPED_TRACE(::testing::PrintToString(args) + (granted ? " granted" : " denied"));
      recording::Options options;
      options.permissionGranted = granted;
      const auto run = runTool(args, options);
      EXPECT_TRUE(endedWith(run, ExitStatus::kCommandLineError, keypress_test::usageLine()));
      EXPECT_TRUE(recordedCalls().empty()) << "the platform was called";
    }
  }
}

TEST(Dispatch, EmptyArgumentVectorIsWrongShape) {
  // A parent may execve with argc 0: there is no program path at all.
  recording::reset({});
  // With argc 0 the terminating null is argv[0] itself, so the parser must look at argc before it
  // reads any argument as a string.
  const char* argv[] = {nullptr};
  const auto run = keypress_test::runCaptured(
      [&] { return keypress::runCommandLine(0, argv); });
  EXPECT_TRUE(endedWith(run, ExitStatus::kCommandLineError, keypress_test::usageLine()));
  EXPECT_TRUE(recordedCalls().empty());
}

// Only the parser runs here, so operands come back as written: "nope" and "x" still pass, because
// the shape depends on the command word and the count alone.
TEST(Dispatch, ShapesChooseTheirCommand) {
  struct Case {
    Args args;
    keypress::Command command;
    // An omitted second operand and an empty one both read as "", as the "a" and "nope" rows show.
    std::string first, second;
  };
  const std::vector<Case> cases = {
      {{"paste"}, keypress::Command::kPaste, "", ""},
      {{"key", "a"}, keypress::Command::kKeyPress, "a", ""},
      {{"key", "a", "cmd"}, keypress::Command::kKeyPress, "a", "cmd"},
      {{"key", "nope", ""}, keypress::Command::kKeyPress, "nope", ""},
      {{"key", "scroll", "1"}, keypress::Command::kKeyPress, "scroll", "1"},
      {{"scroll", "1", "-2"}, keypress::Command::kScroll, "1", "-2"},
      {{"scroll", "x", "y"}, keypress::Command::kScroll, "x", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<const char*> argv = {"dulvix-keypress"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // The count leaves out the closing null: {"key", "a", "cmd"} makes five entries and an argc of
    // 4.
    const keypress::CommandLine line =
        keypress::parseCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(line.command, c.command);
    EXPECT_EQ(line.first, c.first);
    EXPECT_EQ(line.second, c.second);
  }
}

// Some operands here, such as "x" and "", are no integers, yet the refusal must be the same:
// operands are not reported on before the permission is settled.
TEST(Dispatch, DeniedPermissionWinsOverEveryArgument) {
  const std::vector<Args> wellShaped = {
      {"paste"},
      {"key", "return"},
      {"key", "]", "cmd"},
      {"key", "Return"},
      {"scroll", "1.5", "x"},
      {"scroll", "", ""},
      {"scroll", "0", "-3"},
  };
  for (const Args& args : wellShaped) {
    SCOPED_TRACE(::testing::PrintToString(args));
    recording::Options options;
    options.permissionGranted = false;
    const auto run = runTool(args, options);
    EXPECT_TRUE(endedWith(run, ExitStatus::kPlatformFailed, keypress_test::refusalLine()));
    EXPECT_EQ(keypress_test::beyondThePermissionBreach(), "");
  }
}

TEST(Dispatch, PermissionIsAskedOnceBeforeAnythingElse) {
  const std::vector<Args> wellShaped = {
      {"paste"},        {"key", "c", "cmd"},       {"key", "unknown"},
      {"scroll", "0", "-3"}, {"scroll", "1", "0x10"},
  };
  for (const Args& args : wellShaped) {
    SCOPED_TRACE(::testing::PrintToString(args));
    runTool(args);
    const auto calls = recordedCalls();
    // An assertion rather than an expectation, since calls[0] on an empty record would be
    // undefined behaviour.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].kind, CallKind::kPreflight);
    // The check on the first call alone would miss a second query later in the run.
    EXPECT_EQ(recordedCalls(CallKind::kPreflight).size(), 1u);
  }
}

}  // namespace
