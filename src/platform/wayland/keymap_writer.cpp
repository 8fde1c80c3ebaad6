/*
 * Formats numbers and keysyms on the stack and passes the pieces to appendText, which alone checks
 * the room left.
 */
#include "platform/wayland/keymap_writer.h"

namespace keypress {
namespace {

// Appends `number` in base `base` (10 or 16), its digits only.
void appendDigits(KeymapWriter* writer, uint32_t number, uint32_t base) {
  // 32 bits take at most ten decimal digits, so 12 also leaves room for the NUL.
  char digits[12];
  size_t count = 0;
  // Runs once even for 0, giving "0"; 38 is gathered as 8, 3 and reversed below.
  do {
    digits[count++] = "0123456789abcdef"[number % base];
    number /= base;
  } while (number > 0);
  char text[12];
  for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  appendText(writer, text);
}

}  // namespace

void appendNumber(KeymapWriter* writer, uint32_t number) { appendDigits(writer, number, 10); }

void appendKeysym(KeymapWriter* writer, uint32_t keysym) {
  if (keysym == 0) {
    appendText(writer, "NoSymbol");
    return;
  }
  appendText(writer, "0x");
  appendDigits(writer, keysym, 16);
}

}  // namespace keypress
