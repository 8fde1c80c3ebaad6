// Prints the names of the tool's key table, one per line: the list that the
// completion tests expect a shell to offer after `key`.
#include <stdio.h>

#include "synth/key_map.h"

int main() {
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    printf("%.*s\n", static_cast<int>(entry.keyName.size()),
           entry.keyName.data());
  }
  return 0;
}
