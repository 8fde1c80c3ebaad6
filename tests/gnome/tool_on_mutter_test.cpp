// The shipped tool end to end on headless mutter, watched by the observer.
#include <signal.h>

#include "expected_keysyms.h"
#include "mutter_fixture.h"
#include "synth/key_map.h"
#include "test_vocabulary.h"

namespace gnome_test {
namespace {

using Events = std::vector<std::string>;
using ToolOnMutter = OnMutter;

TEST_F(ToolOnMutter, Explore) {
  for (const std::vector<std::string>& a :
       {std::vector<std::string>{"key", "a"}, {"key", "c", "cmd"}, {"paste"}, {"key", "1", "shift"},
        {"key", "num-enter"}, {"scroll", "0", "-3"}, {"scroll", "2", "0"}}) {
    ChildEnding ending;
    const auto lines = observe(a, &ending);
    std::cerr << ::testing::PrintToString(a) << " " << describe(ending) << " " << ending.err() << "\n";
    for (auto& l : lines) std::cerr << "   " << l << "\n";
  }
}

}  // namespace
}  // namespace gnome_test
