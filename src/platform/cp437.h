// Code page 437: the IBM PC glyph of every byte, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::platform {

/// The Unicode code point shown for a byte (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t byte);
/// The byte whose glyph is the code point, if code page 437 has one.
std::optional<uint8_t> UnicodeToCp437(char32_t codePoint);
/// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);
/// The UTF-8 glyphs of a byte string; no byte reaches the output raw.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace velk::platform
