// A message file's fingerprint for the seen-packet record: XXH3's 128-bit
// hash of all its bytes, fed in pieces. It only has to tell one packet's
// message file from another's, and at tens of gigabytes a second it costs
// the walk almost nothing, where SHA-256 cost as much as the walk itself.
// Records written before it hold SHA-256 fingerprints, which still count.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct XXH3_state_s;

namespace velk::converter {

class Fingerprint {
 public:
  Fingerprint();
  ~Fingerprint();
  Fingerprint(const Fingerprint&) = delete;
  Fingerprint& operator=(const Fingerprint&) = delete;

  void Update(const void* data, size_t n);
  /// "XXH128 " and the hash of everything fed as 32 lower-case hexadecimal
  /// digits, the form the record keeps.
  std::string Text() const;

 private:
  struct FreeState {
    void operator()(XXH3_state_s* state) const;
  };
  std::unique_ptr<XXH3_state_s, FreeState> state_;
};

}  // namespace velk::converter
