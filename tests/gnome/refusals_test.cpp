// Sessions the GNOME backend cannot reach, each refused with status 1 and
// the one line that says why, before anything is posted.
#include <gtest/gtest.h>

#include "mutter_harness.h"

namespace gnome_test {
namespace {

TEST(GnomeRefusal, Placeholder) {}

}  // namespace
}  // namespace gnome_test
