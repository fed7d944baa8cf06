// Code page 437 byte-string helpers.
#include "common/dos_text.h"

#include "platform/dos_path.h"

namespace velk::common {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\0'; }

// Accumulates in unsigned 64 bits, where overflow wraps instead of being undefined. A start index
// at or past the end skips the loop and gives 0, which callers rely on.
uint64_t ReadDigits(std::string_view text, size_t i, int base) {
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value;
}

}  // namespace

std::string DosUpper(std::string_view text) { return platform::DosUpperCase(text); }

// The result is a view into the caller's bytes, so it must not outlive them; a text of blanks only
// gives an empty view.
std::string_view TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string_view TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

std::string_view TrimDos(std::string_view text) { return TrimLeft(TrimRight(text)); }

int64_t ParseDosNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The digits must follow the sign directly: "- 5" stops at the blank and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t value = ReadDigits(text, i, 10);
  // Negating while still unsigned keeps the lowest int64_t value free of signed overflow; for
  // "-5", 0 - 5 wraps to 2^64 - 5, which converts to -5.
  return static_cast<int64_t>(negative ? (0 - value) : value);
}

int64_t ParseDosNumberOrHex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '&') {
    // The character after "&" is skipped unchecked. A lone "&" puts the start past the end and
    // gives 0.
    return static_cast<int64_t>(ReadDigits(text, i + 2, 16));
  }
  return ParseDosNumber(text);
}

int16_t Low16(int64_t value) {
  // Values above 32767 come out negative: 40000 becomes -25536 and 65535 becomes -1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFF));
}

std::string DosNumber(int64_t value) { return std::to_string(value); }

std::string RightAlign(std::string_view text, size_t width) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), ' ') + std::string(text);
}

std::string FitField(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

}  // namespace velk::common
