// SHA-256 (FIPS 180-4), fed in pieces, so a file of any size is
// fingerprinted in a buffer's worth of memory. On x86-64 processors with
// the SHA extensions the blocks go through those instructions, six times
// faster than plain code, so fingerprinting a large packet costs about as
// much as reading it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::converter {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  /// kPlain forces the portable code (tests compare the two).
  enum class Engine { kFastest, kPlain };
  explicit Sha256(Engine engine = Engine::kFastest);
  /// True when kFastest uses the processor's SHA instructions.
  static bool HasShaInstructions();
  void Update(const void* data, size_t n);
  /// The digest of everything fed; the object is spent afterwards.
  Digest Finish();

  /// The digest as 64 lower-case hexadecimal digits.
  static std::string Hex(const Digest& digest);

 private:
  void Compress(const uint8_t* blocks, size_t count);

  std::array<uint32_t, 8> state_;
  bool instructions_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingSize_ = 0;
  uint64_t length_ = 0;  // bytes fed
};

}  // namespace velk::converter
