// A caller may start the tool with standard input, output or error closed.
// The next descriptor the run opens (the display connection of the
// permission query) would then take that number, and a message meant for
// standard error would be written into the connection as protocol bytes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/standard_descriptors.h"
#include "child_process.h"
#include "cli/dispatch.h"
#include "recording_checks.h"
#include "recording_platform.h"
#include "synth/key_press.h"
#include "test_vocabulary.h"

namespace {

// Points 1 and 2 at a file of their own, then closes the descriptors
// listed; everything is put back on destruction. Nothing may be reported
// while it lives: the suite's own output would go astray.
class ClosedStandardDescriptors {
 public:
  explicit ClosedStandardDescriptors(const std::vector<int>& closed) {
    fflush(stdout);
    fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    FILE* file = tmpfile();
    captured_ = fcntl(fileno(file), F_DUPFD_CLOEXEC, 10);
    fclose(file);
    dup2(captured_, STDOUT_FILENO);
    dup2(captured_, STDERR_FILENO);
    for (int fd : closed) close(fd);
  }
  ClosedStandardDescriptors(const ClosedStandardDescriptors&) = delete;
  ClosedStandardDescriptors& operator=(const ClosedStandardDescriptors&) = delete;
  ~ClosedStandardDescriptors() {
    for (int fd = 0; fd < 3; ++fd) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
    close(captured_);
  }

  // What reached the file of descriptors 1 and 2 so far.
  std::string captured() const { return keypress_test::contentsOfFile(captured_); }

 private:
  int saved_[3];
  int captured_;
};

// Whether `fd` is open onto /dev/null.
bool isDevNull(int fd) {
  struct stat opened;
  struct stat devNull;
  return fstat(fd, &opened) == 0 && stat("/dev/null", &devNull) == 0 &&
         opened.st_dev == devNull.st_dev && opened.st_ino == devNull.st_ino;
}

TEST(StandardDescriptors, AClosedOneBecomesDevNullBeforeThePlatformOpensAnything) {
  struct Case {
    std::vector<int> closed;
    std::vector<const char*> arguments;
    recording::Options options;
    keypress::ExitStatus status;
    std::string shown;  // what reaches descriptors 1 and 2 where they stay open
  };
  recording::Options denied;
  denied.permissionGranted = false;
  const std::string refusal = keypress_test::refusalLine();
  const std::vector<Case> cases = {
      {{2}, {"key", "nope"}, {}, keypress::ExitStatus::kCommandLineError, ""},
      {{0, 1, 2}, {"key", "nope"}, {}, keypress::ExitStatus::kCommandLineError, ""},
      {{1, 2}, {"paste"}, denied, keypress::ExitStatus::kPlatformFailed, ""},
      {{2}, {"scroll", "x", "1"}, {}, keypress::ExitStatus::kCommandLineError, ""},
      {{0}, {"key", "nope"}, {}, keypress::ExitStatus::kCommandLineError, "unknown key: nope\n"},
      {{1}, {"paste"}, denied, keypress::ExitStatus::kPlatformFailed, refusal},
      {{0, 1, 2}, {"key", "a"}, {}, keypress::ExitStatus::kPosted, ""},
  };
  for (const Case& c : cases) {
    std::string closed;
    for (int fd : c.closed) closed += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + closed + "command: " + c.arguments[0]);
    std::vector<const char*> argv = {"dulvix-keypress"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    recording::reset(c.options);

    keypress::ExitStatus status;
    std::string shown;
    std::vector<int> notDevNull;
    {
      ClosedStandardDescriptors surroundings(c.closed);
      status = keypress::runCommandLine(static_cast<int>(argv.size()), argv.data());
      for (int fd : c.closed) {
        if (!isDevNull(fd)) notDevNull.push_back(fd);
      }
      shown = surroundings.captured();
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(notDevNull, std::vector<int>{}) << "closed descriptors not on /dev/null";
    EXPECT_EQ(keypress_test::ownershipBreach(), "");
  }
  recording::reset({});
}

// The stand-in's check is what the test above relies on: without the mend,
// the message lands on the platform's descriptor, and the check says so.
TEST(StandardDescriptors, WithoutTheMendTheMessageLandsOnThePlatformsDescriptor) {
  struct Case {
    bool mended;
    std::string breach;
  };
  const Case cases[] = {
      {false, "18 bytes written onto the platform's connection"},  // "unknown key: nope\n"
      {true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mended ? "mended" : "not mended");
    recording::reset({});
    {
      ClosedStandardDescriptors surroundings({2});
      if (c.mended) keypress::keepStandardDescriptorsOpen();
      CGPreflightPostEventAccess();  // the platform opens its descriptor
      keypress::runKeyPress("nope", "");
    }
    EXPECT_EQ(keypress_test::ownershipBreach(), c.breach);
  }
  recording::reset({});
}

TEST(StandardDescriptors, OpenOnesAreLeftAsTheyAre) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int savedInput = dup(STDIN_FILENO);
  dup2(ends[0], STDIN_FILENO);
  keypress::keepStandardDescriptorsOpen();
  struct stat input;
  struct stat pipeEnd;
  fstat(STDIN_FILENO, &input);
  fstat(ends[0], &pipeEnd);
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(input.st_ino, pipeEnd.st_ino);
}

}  // namespace
