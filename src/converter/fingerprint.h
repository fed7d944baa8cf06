// A message file's fingerprint for the seen-packet record: XXH3's 128-bit
// hash of all its bytes, fed in pieces. It only has to tell one packet's
// message file from another's, and at tens of gigabytes a second it costs
// the walk little.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::converter {

struct Xxh3Engine;

/// What a fingerprint's text starts with, before its 32 digits.
inline constexpr std::string_view kFingerprintPrefix = "XXH128 ";

class Fingerprint {
 public:
  /// kBaseline forces the code for the baseline instruction set (tests
  /// compare the two).
  enum class Engine { kFastest, kBaseline };
  explicit Fingerprint(Engine engine = Engine::kFastest);
  ~Fingerprint();
  Fingerprint(const Fingerprint&) = delete;
  Fingerprint& operator=(const Fingerprint&) = delete;

  /// True when kFastest uses AVX2.
  static bool UsesAvx2();
  void Update(const void* data, size_t n);
  /// kFingerprintPrefix and the hash of everything fed as 32 lower-case
  /// hexadecimal digits, the form the record keeps.
  std::string Text() const;

 private:
  const Xxh3Engine* engine_;
  void* state_;
};

}  // namespace velk::converter
