// The X suite's entry.
#include <signal.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // A server that dies mid-test must fail the test, not end the process on
  // a write to its socket.
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
