#include "converter/fingerprint.h"

#include <xxhash.h>

#include <new>

namespace velk::converter {

void Fingerprint::FreeState::operator()(XXH3_state_s* state) const { XXH3_freeState(state); }

Fingerprint::Fingerprint() : state_(XXH3_createState()) {
  if (!state_ || XXH3_128bits_reset(state_.get()) != XXH_OK) throw std::bad_alloc();
}

Fingerprint::~Fingerprint() = default;

void Fingerprint::Update(const void* data, size_t n) {
  // Fails only for a null state, which the constructor rules out.
  (void)XXH3_128bits_update(state_.get(), data, n);
}

std::string Fingerprint::Text() const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_.get()));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "XXH128 ";
  for (unsigned char byte : canonical.digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace velk::converter
