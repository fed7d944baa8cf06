// The block layout of a QWK message file (MESSAGES.DAT, and the REP message
// file written in the same layout), and the scan for the end of its message
// data that both programs use. Offsets inside a block count from 0; file offsets here count
// bytes from 0 (a DOS file position is this offset + 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/dos_text.h"
#include "platform/disk.h"

namespace velk::common {

inline constexpr int kQwkBlockSize = 128;

/// The status set, in its order: blank - * + ~ ` % ^ ! # $.
bool IsStatusByte(uint8_t status);
/// Blank and "-" mark a public message; every other byte a private one.
bool IsPrivateStatus(uint8_t status);

/// Reads a numeric text field: blanks skipped, optional sign, digits.
int64_t ReadNumericField(const uint8_t* field, size_t width);
/// Writes a value as numeric text from the field's first byte, blank-filled,
/// cut to the width; allocates nothing.
void WriteNumericField(uint8_t* field, size_t width, int64_t value);
/// Writes a text from the field's first byte, blank-filled, cut to the width.
void WriteTextField(uint8_t* field, size_t width, std::string_view text);

/// The layout of a 128-byte message header, once for every use: named
/// fields over bytes that `Derived::Block()` gives, read and written in
/// place with no allocation. Bytes that no field names are carried
/// unchanged. MessageHeader holds its block; HeaderView points at one held
/// elsewhere (a piece of a message file being walked).
template <typename Derived>
class HeaderFields {
 public:
  static constexpr size_t kNumberAt = 1, kNumberWidth = 7;
  static constexpr size_t kTimeColonAt = 18;
  static constexpr size_t kToAt = 21, kFromAt = 46, kNameWidth = 25;
  static constexpr size_t kCountAt = 116, kCountWidth = 6;
  static constexpr size_t kConferenceAt = 123;
  static constexpr size_t kTagMarkAt = 127;

  uint8_t Status() const { return B()[0]; }
  void SetStatus(uint8_t s) { B()[0] = s; }
  /// Offsets 1 to 7: message number in a packet, conference number in a REP.
  int64_t NumberField() const { return ReadNumericField(B() + kNumberAt, kNumberWidth); }
  void SetNumberField(int64_t value) { WriteNumericField(B() + kNumberAt, kNumberWidth, value); }
  /// The number field's bytes, for a number written once and copied.
  std::span<uint8_t, kNumberWidth> NumberBytes() {
    return std::span<uint8_t, kNumberWidth>(B() + kNumberAt, kNumberWidth);
  }
  uint8_t TimeColon() const { return B()[kTimeColonAt]; }
  /// 25-byte To (offsets 21 to 45) and From (46 to 70) names, as stored.
  std::string_view To() const { return Text(kToAt, kNameWidth); }
  std::string_view From() const { return Text(kFromAt, kNameWidth); }
  void SetTo(std::string_view name) { WriteTextField(B() + kToAt, kNameWidth, name); }
  void SetFrom(std::string_view name) { WriteTextField(B() + kFromAt, kNameWidth, name); }
  /// The name fields' bytes, for rules that change them in place.
  std::span<uint8_t, kNameWidth> ToBytes() {
    return std::span<uint8_t, kNameWidth>(B() + kToAt, kNameWidth);
  }
  std::span<uint8_t, kNameWidth> FromBytes() {
    return std::span<uint8_t, kNameWidth>(B() + kFromAt, kNameWidth);
  }
  /// Offsets 116 to 121, header block included, as the text reads.
  int64_t BlockCountField() const { return ReadNumericField(B() + kCountAt, kCountWidth); }
  /// The same, taken as a 16-bit signed value.
  int16_t BlockCount() const { return Low16(BlockCountField()); }
  void SetBlockCount(int64_t value) { WriteNumericField(B() + kCountAt, kCountWidth, value); }
  /// Offsets 123 and 124, reduced: the signed value's remainder by 8192.
  int16_t Conference() const {
    int16_t raw = static_cast<int16_t>(
        static_cast<uint16_t>(B()[kConferenceAt] | (B()[kConferenceAt + 1] << 8)));
    return static_cast<int16_t>(raw % 8192);  // C++ truncates toward zero
  }
  /// Writes the conference number unreduced, low byte first.
  void SetConference(int16_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    B()[kConferenceAt] = static_cast<uint8_t>(v & 0xFF);
    B()[kConferenceAt + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint8_t TagMark() const { return B()[kTagMarkAt]; }
  void SetTagMark(uint8_t mark) { B()[kTagMarkAt] = mark; }

  /// True when the block passes the three header tests of the backward scan.
  bool LooksLikeHeader() const {
    return IsStatusByte(Status()) && NumberField() > 0 && TimeColon() == ':';
  }
  /// True for a vote as hubs put one into the message file: a header of
  /// status "V" and block count 1 that passes the other two tests.
  bool LooksLikeVote() const {
    return Status() == 'V' && NumberField() > 0 && TimeColon() == ':' && BlockCount() == 1;
  }

 private:
  uint8_t* B() { return static_cast<Derived*>(this)->Block(); }
  const uint8_t* B() const { return static_cast<const Derived*>(this)->Block(); }
  std::string_view Text(size_t at, size_t width) const {
    return std::string_view(reinterpret_cast<const char*>(B() + at), width);
  }
};

/// One 128-byte message header held in its own block.
struct MessageHeader : HeaderFields<MessageHeader> {
  std::array<uint8_t, kQwkBlockSize> bytes{};
  uint8_t* Block() { return bytes.data(); }
  const uint8_t* Block() const { return bytes.data(); }
};

/// A message header in place: the 128 bytes at `block`, held by the caller.
class HeaderView : public HeaderFields<HeaderView> {
 public:
  explicit HeaderView(uint8_t* block) : block_(block) {}
  uint8_t* Block() { return block_; }
  const uint8_t* Block() const { return block_; }

 private:
  uint8_t* block_;
};

/// The message data end E as a DOS position (the position of the last byte
/// of the last message), or 0 when the file holds no message. Scans backward
/// from the last whole block down to block 2 for a block that looks like a
/// header or a vote, so a vote that is the last block is no trailer. E may
/// lie beyond the end of the file. Reads the file backward in large pieces.
int64_t FindMessageDataEnd(platform::File& messages);

}  // namespace velk::common
