#include "archiver/zip_index.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>

namespace velk::archiver {
namespace {

constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kDirectoryEntryBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;

uint32_t Get16(const unsigned char* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t Get32(const unsigned char* p) {
  return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

}  // namespace

std::unordered_map<uint64_t, ZipMemberData> IndexZip(const unsigned char* bytes, size_t size) {
  std::unordered_map<uint64_t, ZipMemberData> index;
  if (size < kEndRecordBytes) return index;
  // The end record is the last thing in the archive: its comment runs to
  // the end.
  size_t end = size - kEndRecordBytes;
  const size_t earliest = end > 0xffff ? end - 0xffff : 0;
  for (;; --end) {
    if (Get32(bytes + end) == kEndRecord &&
        end + kEndRecordBytes + Get16(bytes + end + 20) == size) {
      break;
    }
    if (end == earliest) return index;
  }
  const unsigned char* e = bytes + end;
  const uint32_t entries = Get16(e + 10);
  const uint64_t directorySize = Get32(e + 12);
  const uint64_t directoryAt = Get32(e + 16);
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != entries || entries == 0xffff ||
      directoryAt == 0xffffffff || directoryAt + directorySize > end) {
    return index;
  }
  uint64_t at = directoryAt;
  for (uint32_t i = 0; i < entries; ++i) {
    if (at + kDirectoryEntryBytes > directoryAt + directorySize) return {};
    const unsigned char* d = bytes + at;
    if (Get32(d) != kDirectoryEntry) return {};
    ZipMemberData m;
    m.flags = static_cast<uint16_t>(Get16(d + 8));
    m.method = static_cast<uint16_t>(Get16(d + 10));
    m.crc = Get32(d + 16);
    m.compressedSize = Get32(d + 20);
    m.size = Get32(d + 24);
    const uint64_t local = Get32(d + 42);
    at += kDirectoryEntryBytes + Get16(d + 28) + Get16(d + 30) + Get16(d + 32);
    if (m.compressedSize == 0xffffffff || m.size == 0xffffffff || local == 0xffffffff ||
        local + kLocalHeaderBytes > size || Get32(bytes + local) != kLocalHeader) {
      continue;
    }
    const uint64_t data =
        local + kLocalHeaderBytes + Get16(bytes + local + 26) + Get16(bytes + local + 28);
    if (data + m.compressedSize > size) continue;
    index.emplace(data, m);
  }
  return index;
}

std::string InflateZipMember(libdeflate_decompressor* d, const unsigned char* in,
                             const ZipMemberData& m, unsigned char* out) {
  size_t used = 0;
  size_t got = 0;
  // libdeflate writes no byte past the room it is given.
  switch (libdeflate_deflate_decompress_ex(d, in, static_cast<size_t>(m.compressedSize), out,
                                           static_cast<size_t>(m.size), &used, &got)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return kHoldsMore;
    default:
      return "damaged data";
  }
  if (got != m.size) return "its data holds less than its size says";
  const uint32_t crc = libdeflate_crc32(0, out, got);
  if (crc != m.crc) {
    char text[64];
    std::snprintf(text, sizeof text, "bad CRC: 0x%08x, should be 0x%08x", crc, m.crc);
    return text;
  }
  return "";
}

}  // namespace velk::archiver
