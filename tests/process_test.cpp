// The tool as its callers meet it: a process with a command line, three
// standard streams and an exit status. Both binaries are run for real: the
// shipped one, and keypress-recorded, whose stand-in platform writes each
// call to a trace descriptor as it happens.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_trace.h"
#include "test_support.h"
#include "test_vocabulary.h"
#include "tool_process.h"

namespace keypress_test {
namespace {

TEST(ShippedTool, WrongShapesGetExactlyTheUsageLine) {
  // Whatever the tool was called: a bare execve has no argument 0 at all
  // (Linux passes an empty one).
  const std::vector<Args> argvs = {
      {kShippedTool},          {},
      {"some-other-name"},     {kShippedTool, "PASTE"},
      {kShippedTool, "paste", "x"}, {kShippedTool, "scroll", "5"},
      {kShippedTool, "key", "a", "cmd", "x"}, {kShippedTool, "--help"},
  };
  for (const Args& argv : argvs) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    Launch launch;
    launch.program = kShippedTool;
    launch.argv = argv;
    const Ending ending = run(launch);
    EXPECT_EQ(describe(ending), "exited with status 2");
    EXPECT_EQ(ending.err, usageLine());
    EXPECT_EQ(ending.out, "");
  }
}

TEST(ShippedTool, WellShapedRunsWithoutThePermissionGetTheRefusal) {
  // Only the permission is judged, and it is not there: not even an unknown
  // key or amounts that are no numbers get their own line.
  const std::vector<Args> commands = {
      {"paste"}, {"key", "return", "cmd"}, {"key", "]", "cmd"},
      {"key", "no-such-key"}, {"scroll", "x", "y"},
  };
  for (const Args& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Ending ending = run(refusedTool(args));
    EXPECT_EQ(describe(ending), "exited with status 1");
    EXPECT_EQ(ending.err, refusalLine());
    EXPECT_EQ(ending.out, "");
  }
}

TEST(RecordedTool, RunsEndWithTheirStatusPostsAndReleases) {
  struct Case {
    Args args;
    Args environment;
    int status;
    std::string err;
    // Each post in order, as "key=.. down=.. flags=.." of its trace line.
    std::vector<std::string> posts;
    std::string alsoInTrace;  // a fragment the trace must contain
  };
  const std::vector<Case> cases = {
      {{"paste"},
       {},
       0,
       "",
       {"key=55 down=1 flags=0x100000", "key=9 down=1 flags=0x100000",
        "key=9 down=0 flags=0x100000", "key=55 down=0 flags=0"},
       ""},
      // The V key as the layout has it: under Dvorak, where full stop sits
      // on US.
      {{"paste"},
       {"KEYPRESS_RECORDING_LAYOUT=dvorak"},
       0,
       "",
       {"key=55 down=1 flags=0x100000", "key=47 down=1 flags=0x100000",
        "key=47 down=0 flags=0x100000", "key=55 down=0 flags=0"},
       "\nrelease id=2\nkeyboard id=4 "},
      {{"key", "c", "cmd"},
       {},
       0,
       "",
       {"key=8 down=1 flags=0x100000", "key=8 down=0 flags=0x100000"},
       ""},
      {{"scroll", "0", "-3"}, {}, 0, "", {"key=0 down=0 flags=0"}, " vertical=-3 horizontal=0\n"},
      // The platform's refusals reach the caller through the real main too.
      {{"paste"},
       {"KEYPRESS_RECORDING_FAIL_EVENTS=0x4"},
       1,
       "cannot create paste shortcut\n",
       {},
       ""},
      {{"key", "c", "cmd"}, {"KEYPRESS_RECORDING_FAIL_SOURCE=1"}, 1, "", {}, ""},
      {{"scroll", "0", "-3"}, {"KEYPRESS_RECORDING_PERMISSION=denied"}, 1, refusalLine(), {}, ""},
      {{"key", "nosuchkey"}, {}, 2, "unknown key: nosuchkey\n", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " +
                 ::testing::PrintToString(c.environment));
    Launch launch = tool(kRecordedTool, c.args);
    launch.environment = c.environment;
    launch.trace = true;
    const Ending ending = run(launch);
    SCOPED_TRACE("trace:\n" + ending.trace);
    EXPECT_EQ(describe(ending), "exited with status " + std::to_string(c.status));
    EXPECT_EQ(ending.err, c.err);
    EXPECT_EQ(ending.out, "");
    EXPECT_EQ(postsBreach(postsIn(ending.trace), c.posts), "");
    EXPECT_NE(ending.trace.find(c.alsoInTrace), std::string::npos);
    EXPECT_EQ(traceOwnershipBreach(ending.trace), "");
  }
}

}  // namespace
}  // namespace keypress_test
