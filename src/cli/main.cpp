// The process entry. Nothing runs before it and nothing after it but exit.
#include "cli/dispatch.h"

int main(int argc, char** argv) {
  return static_cast<int>(keypress::runCommandLine(argc, argv));
}
