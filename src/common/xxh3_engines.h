// The XXH3-128 code behind Fingerprint, compiled twice: for the baseline
// instruction set and for AVX2, which hashes about three times as fast;
// Fingerprint picks one when it starts. Nothing here is inline, so no
// AVX2 code can stand in for baseline code elsewhere in the program.
#pragma once

#include <cstddef>

namespace velk::common {

struct Xxh3Engine {
  void* (*create)();  ///< a state, reset; nullptr when out of memory
  void (*destroy)(void* state);
  void (*update)(void* state, const void* data, size_t n);
  /// The 16 bytes of the hash, most significant first, as xxhsum prints them.
  void (*digest)(const void* state, unsigned char out[16]);
};

extern const Xxh3Engine kXxh3Baseline;
extern const Xxh3Engine kXxh3Avx2;  ///< built only where VELK_XXH3_AVX2 is set

}  // namespace velk::common
