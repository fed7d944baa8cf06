// The block layout of a QWK message file (MESSAGES.DAT, and the REP message
// file written in the same layout), and the scan for the end of its message
// data that both programs use. Offsets inside a block count from 0; file offsets here count
// bytes from 0 (a DOS file position is this offset + 1).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"

namespace velk::common {

inline constexpr int kQwkBlockSize = 128;

/// The status set, in its order: blank - * + ~ ` % ^ ! # $.
bool IsStatusByte(uint8_t status);
/// Blank and "-" mark a public message; every other byte a private one.
bool IsPrivateStatus(uint8_t status);

/// One 128-byte message header, read by named offsets. Bytes that no
/// accessor touches are carried unchanged.
struct MessageHeader {
  std::array<uint8_t, kQwkBlockSize> bytes{};

  uint8_t Status() const { return bytes[0]; }
  void SetStatus(uint8_t s) { bytes[0] = s; }
  /// Offsets 1 to 7: message number in a packet, conference number in a REP.
  int64_t NumberField() const;
  void SetNumberField(int64_t value);
  uint8_t TimeColon() const { return bytes[18]; }
  /// 25-byte To (offsets 21 to 45) and From (46 to 70) names, as stored.
  std::string To() const;
  std::string From() const;
  void SetTo(std::string_view name);
  void SetFrom(std::string_view name);
  /// Offsets 116 to 121, header block included; read as a 16-bit signed value.
  int16_t BlockCount() const;
  void SetBlockCount(int64_t value);
  /// Offsets 123 and 124, reduced: the signed value's remainder by 8192.
  int16_t Conference() const;
  /// Writes the conference number unreduced, low byte first.
  void SetConference(int16_t value);
  uint8_t TagMark() const { return bytes[127]; }
  void SetTagMark(uint8_t mark) { bytes[127] = mark; }

  /// True when the block passes the three header tests of the backward scan.
  bool LooksLikeHeader() const;
};

/// Reads a numeric text field: blanks skipped, optional sign, digits.
int64_t ReadNumericField(const uint8_t* field, size_t width);
/// Writes a value as numeric text from the field's first byte, blank-filled,
/// cut to the width.
void WriteNumericField(uint8_t* field, size_t width, int64_t value);

/// The message data end E as a DOS position (the position of the last byte
/// of the last message), or 0 when the file holds no message. Scans backward
/// from the last whole block down to block 2 for a block that looks like a
/// header. E may lie beyond the end of the file. Reads the file backward in
/// large pieces.
int64_t FindMessageDataEnd(platform::File& messages);

}  // namespace velk::common
