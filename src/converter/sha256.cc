// Sha256: the compression function on 64-byte blocks, and the padding.
#include "converter/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Undefined on other processors, where #if reads the name as 0 and only the plain code is built.
#define VELK_SHA_INSTRUCTIONS 1
#endif

namespace velk::converter {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t LoadBigEndian(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
  // shift into the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

#if VELK_SHA_INSTRUCTIONS
// The blocks through SHA256RNDS2, SHA256MSG1 and SHA256MSG2. The state is
// held as the two halves ABEF and CDGH that the round instruction takes.
// Round group g (four rounds) uses the message words w[g % 4]; from the
// words of groups g - 4 to g - 1 the words of group g + 1 are finished
// here, their first half (MSG1) begun two groups earlier.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressWithInstructions(uint32_t* state,
                                                                          const uint8_t* blocks,
                                                                          size_t count) {
  // Reverses the bytes within each 32-bit lane, since message words are big-endian and the
  // processor is little-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Names list lanes from high to low. state_ loads with a in the lowest lane, so these four
  // shuffles regroup a..d and e..h into ABEF and CDGH.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      __m128i& cur = w[g % 4];
      if (g < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)),
                               byteSwap);
      }
      __m128i k =
          _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
      // Two rounds with the low two words of k. The result is the new ABEF, and the old ABEF
      // serves as the new CDGH, so the two variables swap roles until the second call swaps them
      // back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      // Group 3 finishes the words of group 4, the first not loaded from the block, and group 14
      // those of group 15, the last.
      if (g >= 3 && g <= 14) {
        __m128i& next = w[(g + 1) % 4];
        // Adds the words seven places back: at g = 3, w[9..12] go into w[16..19].
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, w[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, cur);
      }
      // 0x0E brings the high two words of k down to where the instruction reads them.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
      // Must follow the alignr above, which still needs the unmodified words of group g - 1.
      if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], cur);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the regrouping, so state_ is again a..h in order, as Finish reads it.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

// Tests each extension named in the target attribute of CompressWithInstructions; running it
// without one of them would be an illegal instruction. A CPUID leaf the processor lacks counts as
// no.
bool Sha256::HasShaInstructions() {
#if VELK_SHA_INSTRUCTIONS
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & bit_SHA) != 0;
#else
  return false;
#endif
}

// The engine is settled once here; kFastest falls back to the plain code when the instructions are
// absent.
Sha256::Sha256(Engine engine)
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      instructions_(engine == Engine::kFastest && HasShaInstructions()) {}

// Folds count whole blocks into state_. A count of 0 changes nothing, which Update relies on for
// short input.
void Sha256::Compress(const uint8_t* blocks, size_t count) {
#if VELK_SHA_INSTRUCTIONS
  if (instructions_) {
    CompressWithInstructions(state_.data(), blocks, count);
    return;
  }
#endif
  uint32_t w[64];
  for (; count > 0; --count, blocks += 64) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(blocks + 4 * i);
    // Expands the 16 message words to 64, each from words already computed.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Shifts the variables from h down, so each is read before it is overwritten; e takes the
      // old d.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
  }
}

// Tops up a partly filled block first, then compresses whole blocks straight from the caller's
// memory and keeps the rest. With 60 bytes pending and 100 fed, 4 complete the block, 64 are
// compressed directly and 32 stay pending.
void Sha256::Update(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += n;
  if (pendingSize_ > 0) {
    size_t take = std::min(n, pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    n -= take;
    // Still short of a block, so all the input is already in pending_.
    if (pendingSize_ < pending_.size()) return;
    Compress(pending_.data(), 1);
    pendingSize_ = 0;
  }
  Compress(p, n / 64);
  p += n / 64 * 64;
  n %= 64;
  std::memcpy(pending_.data(), p, n);
  pendingSize_ = n;
}

Sha256::Digest Sha256::Finish() {
  // Taken before the padding goes through Update, which adds to length_ as well.
  uint64_t bits = length_ * 8;
  // 72 bytes is the longest tail: with 56 pending, pad is 64 and the length takes 8. With 55
  // pending, pad is 1, just the 0x80 byte.
  uint8_t tail[72] = {0x80};
  // The 0x80 byte, zeros up to 56 bytes modulo 64, the length in bits.
  size_t pad = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
  for (int i = 0; i < 8; ++i)
    tail[pad + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // Pending bytes and tail add up to 64 or 128, so this compresses everything and leaves state_
  // final.
  Update(tail, pad + 8);
  Digest digest;
  for (size_t i = 0; i < 8; ++i) {
    for (size_t j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  }
  return digest;
}

std::string Sha256::Hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    // High half first, so 0xa5 gives "a5".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace velk::converter
