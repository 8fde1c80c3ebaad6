#include "platform/wayland_client/content_digest.h"

#include <string.h>

namespace keypress {
namespace {

constexpr uint64_t kInitialState[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
    0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
    0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

constexpr uint64_t rotateRight(uint64_t value, int bits) {
  return (value >> bits) | (value << (64 - bits));
}

// The block's words are little-endian whatever the machine.
uint64_t wordAt(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
  return word;
}

void mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotateRight(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = rotateRight(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = rotateRight(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotateRight(v[b] ^ v[c], 63);
}

void compress(ContentDigest* digest, bool last) {
  uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = wordAt(digest->block + 8 * i);
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = digest->state[i];
    v[i + 8] = kInitialState[i];
  }
  v[12] ^= digest->counted[0];
  v[13] ^= digest->counted[1];
  if (last) v[14] = ~v[14];
  for (const uint8_t(&s)[16] : kSigma) {
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) digest->state[i] ^= v[i] ^ v[i + 8];
}

void count(ContentDigest* digest, size_t bytes) {
  digest->counted[0] += bytes;
  if (digest->counted[0] < bytes) ++digest->counted[1];
}

}  // namespace

void beginDigest(ContentDigest* digest) {
  memset(digest, 0, sizeof *digest);
  for (int i = 0; i < 8; ++i) digest->state[i] = kInitialState[i];
  // No key, the output's length in bytes, fanout and depth 1.
  digest->state[0] ^= 0x01010000ull ^ kContentDigestSize;
}

void addToDigest(ContentDigest* digest, const void* bytes, size_t size) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    // The last block is compressed by finishDigest, marked as the last:
    // a full block is kept until more bytes come.
    if (digest->blockUsed == sizeof digest->block) {
      count(digest, sizeof digest->block);
      compress(digest, false);
      digest->blockUsed = 0;
    }
    size_t now = sizeof digest->block - digest->blockUsed;
    if (now > size) now = size;
    memcpy(digest->block + digest->blockUsed, in, now);
    digest->blockUsed += now;
    in += now;
    size -= now;
  }
}

void finishDigest(ContentDigest* digest, uint8_t (&out)[kContentDigestSize]) {
  count(digest, digest->blockUsed);
  memset(digest->block + digest->blockUsed, 0,
         sizeof digest->block - digest->blockUsed);
  compress(digest, true);
  for (size_t i = 0; i < kContentDigestSize; ++i) {
    out[i] = static_cast<uint8_t>(digest->state[i / 8] >> (8 * (i % 8)));
  }
}

}  // namespace keypress
