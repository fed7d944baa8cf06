/*
 * Hashes bytes through a table of engine functions chosen once at construction, so the state is
 * created, fed, read and freed by the same engine.
 */
#include "converter/fingerprint.h"

#include <new>

#include "converter/xxh3_engines.h"

namespace velk::converter {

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
  // Throwing here means the destructor does not run, so destroy is never handed a null state.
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
    // High half first: byte 0xA7 becomes "a7", and the 16 bytes give 32 digits.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace velk::converter
