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

std::string FieldText(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

void SetText(uint8_t* field, size_t width, std::string_view text) {
  size_t n = std::min(width, text.size());
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

}  // namespace

bool IsStatusByte(uint8_t status) {
  return kStatusSet.find(static_cast<char>(status)) != std::string_view::npos;
}

bool IsPrivateStatus(uint8_t status) { return status != ' ' && status != '-'; }

int64_t ReadNumericField(const uint8_t* field, size_t width) {
  return ParseDosNumber(std::string_view(reinterpret_cast<const char*>(field), width));
}

void WriteNumericField(uint8_t* field, size_t width, int64_t value) {
  SetText(field, width, DosNumber(value));
}

int64_t MessageHeader::NumberField() const { return ReadNumericField(&bytes[1], 7); }
void MessageHeader::SetNumberField(int64_t value) { WriteNumericField(&bytes[1], 7, value); }
std::string MessageHeader::To() const { return FieldText(&bytes[21], 25); }
std::string MessageHeader::From() const { return FieldText(&bytes[46], 25); }
void MessageHeader::SetTo(std::string_view name) { SetText(&bytes[21], 25, name); }
void MessageHeader::SetFrom(std::string_view name) { SetText(&bytes[46], 25, name); }
int16_t MessageHeader::BlockCount() const { return Low16(ReadNumericField(&bytes[116], 6)); }
void MessageHeader::SetBlockCount(int64_t value) { WriteNumericField(&bytes[116], 6, value); }

int16_t MessageHeader::Conference() const {
  int16_t raw = static_cast<int16_t>(static_cast<uint16_t>(bytes[123] | (bytes[124] << 8)));
  return static_cast<int16_t>(raw % 8192);  // C++ truncates toward zero
}

void MessageHeader::SetConference(int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  bytes[123] = static_cast<uint8_t>(v & 0xFF);
  bytes[124] = static_cast<uint8_t>(v >> 8);
}

bool MessageHeader::LooksLikeHeader() const {
  return IsStatusByte(bytes[0]) && NumberField() > 0 && bytes[18] == ':';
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
      MessageHeader h;
      std::memcpy(h.bytes.data(), piece.data() + (k - low) * kQwkBlockSize, kQwkBlockSize);
      if (h.LooksLikeHeader()) {
        // In 64 bits: a message file may be longer than 2 GiB.
        return (k + h.BlockCount() - 1) * kQwkBlockSize;
      }
    }
    high = low - 1;
  }
  return 0;
}

}  // namespace velk::common
