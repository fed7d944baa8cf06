// The ZIP format's fixed parts, as every reader of an archive here needs
// them: little-endian fields, the record signatures and sizes, and where
// the end record is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velk::archiver {

inline constexpr uint32_t kLocalHeader = 0x04034b50;
inline constexpr uint32_t kDirectoryEntry = 0x02014b50;
inline constexpr uint32_t kEndRecord = 0x06054b50;
inline constexpr uint32_t kZip64Locator = 0x07064b50;
inline constexpr size_t kLocalHeaderBytes = 30;
inline constexpr size_t kDirectoryEntryBytes = 46;
inline constexpr size_t kEndRecordBytes = 22;
inline constexpr size_t kZip64LocatorBytes = 20;
/// The end record's comment is at most this long, so the record lies in
/// the last kEndRecordBytes + kLongestComment bytes.
inline constexpr size_t kLongestComment = 0xffff;

inline uint32_t Get16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const unsigned char* p) {
  return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

/// Where the end record of `bytes[0, size)` starts, when `bytes` is an
/// archive or its last bytes: the last end record signature within the
/// comment's reach whose comment runs exactly to the end; none without one.
inline std::optional<size_t> FindEndRecord(const unsigned char* bytes, size_t size) {
  if (size < kEndRecordBytes) return std::nullopt;
  size_t end = size - kEndRecordBytes;
  const size_t earliest = end > kLongestComment ? end - kLongestComment : 0;
  for (;; --end) {
    if (Get32(bytes + end) == kEndRecord &&
        end + kEndRecordBytes + Get16(bytes + end + 20) == size) {
      return end;
    }
    if (end == earliest) return std::nullopt;
  }
}

}  // namespace velk::archiver
