// QWK message file layout: header fields and the backward scan for the end
// of the message data.
#include "common/qwk_messages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/dos_text.h"

namespace velk::common {
namespace {

constexpr std::string_view kStatusSet = " -*+~`%^!#$";
constexpr size_t kScanPiece = 256 * 1024;  // whole blocks per backward read

}  // namespace

bool IsStatusByte(uint8_t status) {
  return kStatusSet.find(static_cast<char>(status)) != std::string_view::npos;
}

bool IsPrivateStatus(uint8_t status) { return status != ' ' && status != '-'; }

int64_t ReadNumericField(const uint8_t* field, size_t width) {
  return ParseDosNumber(std::string_view(reinterpret_cast<const char*>(field), width));
}

void WriteTextField(uint8_t* field, size_t width, std::string_view text) {
  size_t n = std::min(width, text.size());
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

void WriteNumericField(uint8_t* field, size_t width, int64_t value) {
  // "-" and the digits, formed backward in a buffer of the stack.
  char digits[21];
  size_t n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[sizeof digits - 1 - n++] = '-';
  WriteTextField(field, width, std::string_view(digits + sizeof digits - n, n));
}

int64_t FindMessageDataEnd(platform::File& messages) {
  int64_t length = messages.Size();
  int64_t blocks = length / kQwkBlockSize;
  if (blocks < 2) return 0;
  std::vector<uint8_t> piece;
  int64_t high = blocks;  // blocks high, high-1, ... still to test, down to block 2
  while (high >= 2) {
    int64_t count = std::min<int64_t>(high - 1, static_cast<int64_t>(kScanPiece / kQwkBlockSize));
    int64_t low = high - count + 1;
    piece.assign(static_cast<size_t>(count * kQwkBlockSize), 0);
    int64_t got = messages.ReadAt((low - 1) * kQwkBlockSize, piece.data(), piece.size());
    if (got < 0) return 0;
    for (int64_t k = high; k >= low; --k) {
      HeaderView h(piece.data() + (k - low) * kQwkBlockSize);
      if (h.LooksLikeHeader() || h.LooksLikeVote()) {
        // In 64 bits: a message file may be longer than 2 GiB.
        return (k + h.BlockCount() - 1) * kQwkBlockSize;
      }
    }
    high = low - 1;
  }
  return 0;
}

}  // namespace velk::common
