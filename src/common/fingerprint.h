// A message file's fingerprint for the seen-packet record: XXH3's 128-bit
// hash of all its bytes, fed in pieces. It only has to tell one packet's
// message file from another's, and at tens of gigabytes a second it costs
// the walk little.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/disk.h"

namespace velk::common {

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

/// The fingerprint of a whole file (its Text()), read in pieces; nullopt
/// when reading fails.
std::optional<std::string> FingerprintFile(platform::File& file);

}  // namespace velk::common
