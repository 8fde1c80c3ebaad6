// The entry of every desktop suite (X, wlroots, KDE, GNOME).
#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
  // A child that has gone must fail a test, not end the suite on a write.
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
