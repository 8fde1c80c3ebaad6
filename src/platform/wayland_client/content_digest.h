// A strong digest of some bytes: BLAKE2b with a 32-byte output (RFC 7693),
// what tells one keymap's text from another's. Written here rather than
// loaded from a cryptography library: opening one would cost a run more
// than hashing a keymap does.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace keypress {

constexpr size_t kContentDigestSize = 32;

// A digest being computed: begin, add the pieces in order, finish.
struct ContentDigest {
  uint64_t state[8];
  uint64_t counted[2];  // bytes compressed so far, low word first
  uint8_t block[128];   // bytes not yet compressed
  size_t blockUsed;
};

void beginDigest(ContentDigest* digest);

// Adds `size` bytes at `bytes` after those added before.
void addToDigest(ContentDigest* digest, const void* bytes, size_t size);

// Writes the digest of everything added into `out`.
void finishDigest(ContentDigest* digest, uint8_t (&out)[kContentDigestSize]);

}  // namespace keypress
