// Writing a keymap's XKB text into a fixed buffer of the caller's: the
// keymaps a run uploads are written by the tool itself, with no allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace keypress {

// The text written so far into `text` (`capacity` bytes), NUL-terminated
// after each append; `overflow` once something did not fit, after which
// nothing more is written.
struct KeymapWriter {
  char* text;
  size_t capacity;
  size_t length;
  bool overflow;
};

// Appends the NUL-terminated `text`. Inline, so that the length of a
// literal is known where it is appended.
inline void appendText(KeymapWriter* writer, const char* text) {
  if (writer->overflow) return;
  const size_t length = strlen(text);
  if (writer->length + length + 1 > writer->capacity) {
    writer->overflow = true;
    return;
  }
  memcpy(writer->text + writer->length, text, length);
  writer->length += length;
  writer->text[writer->length] = '\0';
}

// Appends `number` in decimal.
void appendNumber(KeymapWriter* writer, uint32_t number);

// Appends a keysym as the format takes one by value: "0x" and its hex
// digits, "NoSymbol" for 0.
void appendKeysym(KeymapWriter* writer, uint32_t keysym);

}  // namespace keypress
