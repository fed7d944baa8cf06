/*
 * Hashes bytes with XXH3 through a set of engine functions chosen once, in the constructor: the
 * AVX2 set when both the build and the processor have it, else the baseline. The engine that
 * creates the state also feeds, reads and destroys it, so the two must stay paired.
 * FingerprintFile feeds a file through in pieces of 1 MiB.
 */
#include "common/fingerprint.h"

#include <new>

#include "common/xxh3_engines.h"
#include "platform/io_buffer.h"

namespace velk::common {

bool Fingerprint::UsesAvx2() {
#if defined(VELK_XXH3_AVX2)
  // Also false where the operating system does not keep the AVX registers.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

Fingerprint::Fingerprint(Engine engine) : engine_(&kXxh3Baseline) {
#if defined(VELK_XXH3_AVX2)
  if (engine == Engine::kFastest && UsesAvx2()) engine_ = &kXxh3Avx2;
#else
  (void)engine;
#endif
  state_ = engine_->create();
  if (state_ == nullptr) throw std::bad_alloc();
}

Fingerprint::~Fingerprint() { engine_->destroy(state_); }

void Fingerprint::Update(const void* data, size_t n) { engine_->update(state_, data, n); }

std::string Fingerprint::Text() const {
  unsigned char digest[16];
  engine_->digest(state_, digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(kFingerprintPrefix);
  for (unsigned char byte : digest) {
    // High half first: byte 0xA5 becomes "a5".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::optional<std::string> FingerprintFile(platform::File& file) {
  constexpr size_t kReadPiece = 1 << 20;
  Fingerprint fingerprint;
  platform::IoBuffer buffer(kReadPiece);
  for (int64_t at = 0;;) {
    int64_t got = file.ReadAt(at, buffer.data(), buffer.size());
    // A failed read gives no fingerprint, never one of the bytes read so far.
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    fingerprint.Update(buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  return fingerprint.Text();
}

}  // namespace velk::common
