// Prints the names of the tool's key table, one per line: the list that the
// completion tests expect a shell to offer after `key`. With --count, prints
// how many names the table holds instead, so that a test can tell that it
// read the list whole.
#include <stdio.h>
#include <string.h>

#include "synth/key_map.h"

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--count") == 0) {
    printf("%zu\n", keypress::kKeyMap.size());
    return 0;
  }
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    printf("%.*s\n", static_cast<int>(entry.keyName.size()),
           entry.keyName.data());
  }
  return 0;
}
