// SHA-256 against the standard test vectors, fed whole and in pieces that
// straddle the 64-byte blocks, by the plain code and by the processor's SHA
// instructions where it has them.
#include "converter/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velk::converter {
namespace {

std::string Digest(const std::string& data, size_t piece, Sha256::Engine engine) {
  Sha256 sha(engine);
  for (size_t at = 0; at < data.size(); at += piece) {
    sha.Update(data.data() + at, std::min(piece, data.size() - at));
  }
  return Sha256::Hex(sha.Finish());
}

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55, 56 and 64 bytes: the length still fits the last block, just
      // does not, and a whole block of padding.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  if (!Sha256::HasShaInstructions()) {
    std::printf("This processor has no SHA instructions: only the plain code is tested.\n");
  }
  for (Sha256::Engine engine : {Sha256::Engine::kFastest, Sha256::Engine::kPlain}) {
    SCOPED_TRACE(engine == Sha256::Engine::kPlain ? "plain" : "fastest");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.data.size());
      for (size_t piece : {c.data.size() + 1, size_t{1}, size_t{63}, size_t{65}, size_t{1000}}) {
        if (piece == 1 && c.data.size() > 1000) continue;  // a million calls say nothing new
        EXPECT_EQ(Digest(c.data, piece, engine), c.digest) << "piece " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace velk::converter
