// The suite's own entry: keypress_core holds the tool's main, so the tests
// must define theirs in an object file, which the linker sees first.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
