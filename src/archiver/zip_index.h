// A ZIP archive's central directory read in place, for inflating its
// deflate members straight from the mapped archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct libdeflate_decompressor;

namespace velk::archiver {

/// One member as the central directory has it.
struct ZipMemberData {
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
};

/// The members of the ZIP archive `bytes[0, size)` by the offset of their
/// data (behind the local header), each lying inside the archive. Members
/// that need ZIP64 fields, and every member of an archive that does not
/// end in one plain end record, are left out: those are read as before.
std::unordered_map<uint64_t, ZipMemberData> IndexZip(const unsigned char* bytes, size_t size);

/// Whether a member so indexed is one InflateZipMember takes.
inline bool IsPlainDeflate(const ZipMemberData& m) {
  return m.method == 8 && (m.flags & 1) == 0;  // deflate, not encrypted
}

/// Inflates the deflate data `in[0, m.compressedSize)` into `out`, exactly
/// `m.size` bytes, and checks its CRC. Returns "" or what is wrong; a
/// member whose data inflates to more than its size says comes back as
/// kHoldsMore, with nothing written past `out + m.size`.
std::string InflateZipMember(libdeflate_decompressor* d, const unsigned char* in,
                             const ZipMemberData& m, unsigned char* out);
inline constexpr const char* kHoldsMore = "its data holds more than its size says";

}  // namespace velk::archiver
