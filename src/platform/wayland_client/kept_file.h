// A file a run keeps in the user's runtime directory for the next runs (the
// key codes learned from a keymap, the seat's last keymap): trusted only as
// a regular file of the user's, readable by nobody else, and replaced whole
// (written beside it, then renamed), never changed in place.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace keypress {

// Whether files may be kept in `directory`: a runtime directory as the XDG
// rules have it (linux/runtime_directory.h), so that no one else could
// have put a file there or take the one kept. Where they may not, the run
// goes without: it only works out again what it would have read.
bool mayKeepFilesIn(const char* directory);

// Opens the file `name` in `directory` for reading, never through a link
// nor waiting on a FIFO: its descriptor, with its size in `*size`, once it
// is a regular file of this user's that nobody else may read or write;
// otherwise -1.
int openKeptFile(const char* directory, const char* name, off_t* size);

// Replaces the file `name` in `directory` with the `size` bytes that
// `write(file)` writes into the new file `file` (false when it could not),
// readable by the user alone. A failure only means the next run goes
// without: it is not reported.
template <typename Write>
void replaceKeptFile(const char* directory, const char* name, Write write);

// What replaceKeptFile does around the writing: the new file beside the
// kept one (-1 when it cannot be made), and putting it in place or
// removing it.
int startReplacing(const char* directory, const char* name, char (&temporary)[4096]);
void finishReplacing(const char* directory, const char* name, int file,
                     const char (&temporary)[4096], bool written);

template <typename Write>
void replaceKeptFile(const char* directory, const char* name, Write write) {
  char temporary[4096];
  const int file = startReplacing(directory, name, temporary);
  if (file < 0) return;
  finishReplacing(directory, name, file, temporary, write(file));
}

// Writes all `size` bytes at `from` to `file`; false when it could not.
bool writeWhole(int file, const void* from, size_t size);

}  // namespace keypress
