// Byte-string helpers for code page 437 texts. No locale is involved: only
// the letters a to z change case, and blanks are the space and NUL bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::common {

/// Upper-cases the letters a to z; every other byte stays.
std::string DosUpper(std::string_view text);
/// Removes trailing blanks and NUL bytes (never tabs).
std::string_view TrimRight(std::string_view text);
/// Removes leading blanks and NUL bytes (never tabs).
std::string_view TrimLeft(std::string_view text);
/// Both sides.
std::string_view TrimDos(std::string_view text);

/// Reads a decimal number: leading blanks skipped, an optional sign, the
/// digits up to the first other byte; no digits give 0. Never overflows:
/// the value wraps as 64-bit arithmetic would.
int64_t ParseDosNumber(std::string_view text);
/// As ParseDosNumber, but a text beginning (after blanks) with "&" is read as
/// hexadecimal from its third character on ("&H1F" is 31).
int64_t ParseDosNumberOrHex(std::string_view text);
/// The low 16 bits of a value, as a signed 16-bit integer.
int16_t Low16(int64_t value);

/// Decimal text with no leading blank and "-" before a negative value.
std::string DosNumber(int64_t value);
/// `text` right-aligned in `width` columns; longer texts are kept whole.
std::string RightAlign(std::string_view text, size_t width);
/// `text` cut to `width` bytes or filled with blanks to it.
std::string FitField(std::string_view text, size_t width);

}  // namespace velk::common
