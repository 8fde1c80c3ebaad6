// What each key name stands for on X, as the tests expect it: the keysym it
// names on a US keyboard, and the XKB name of the key in its place there.
#pragma once

#include <stdint.h>

#include <string>

namespace x11_test {

// The keysym `name` names ("a" is a, "delete" is BackSpace); 0 for a name
// the tests do not know.
uint32_t expectedKeysym(const std::string& name);

// The XKB name of the key where `name` is on a US keyboard ("a" is AC01);
// "" for a name the tests do not know.
std::string expectedPosition(const std::string& name);

}  // namespace x11_test
