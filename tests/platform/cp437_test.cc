// Code page 437 glyphs.
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

TEST(Cp437, GlyphsAndBack) {
  EXPECT_EQ(Cp437ToUtf8(std::string("\x00\x01 A\x7f\xcd\xe3\xfe", 8)),
            " \u263A A\u2302\u2550\u03C0\u25A0");
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b == 32 ? 32 : b);
  }
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC').has_value());  // the euro sign has no byte
}

}  // namespace
}  // namespace velk::platform
