// A ZIP archive's central directory read in place: the whole archive, when
// it is one of the plain kind archivers write, or its deflate members for
// inflating them straight from the mapped archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct libdeflate_decompressor;

namespace velk::archiver {

/// One member as the central directory has it.
struct ZipMemberData {
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint64_t localHeader = 0;  ///< where the member's local header starts
};

/// The members of the ZIP archive `bytes[0, size)` by the offset of their
/// data (behind the local header), each lying inside the archive. Members
/// that need ZIP64 fields, and every member of an archive that does not
/// end in one plain end record, are left out: those are read as before.
std::unordered_map<uint64_t, ZipMemberData> IndexZip(const unsigned char* bytes, size_t size);

/// One entry of a plain ZIP archive, as ListPlainZip reads it.
struct ZipEntry {
  std::string name;
  ZipMemberData data;
  uint64_t local = 0;   ///< where its local header starts
  uint64_t dataAt = 0;  ///< where its data starts
  uint64_t end = 0;     ///< behind its data and data descriptor
  bool directory = false;
  int64_t mtime = 0;  ///< seconds since 1970
};

/// The entries of the ZIP archive `bytes[0, size)` in the order of their
/// data, when it is an archive of the plain kind every archiver writes and
/// nothing in it could be read two ways: it starts with its first entry
/// and ends with one end record right behind the central directory; no
/// ZIP64, encryption or methods but stored and deflate; names of printable
/// ASCII, the same in the local header as in the directory; types, sizes,
/// CRCs, flags and times that the two agree on (a data descriptor too);
/// entries each inside the archive, none reaching into the next or into
/// the directory; no extra fields but the extended time and the Unix ids.
/// Anything else gives none, and is left to the general reader, damaged
/// archives included: this one says nothing of them.
std::optional<std::vector<ZipEntry>> ListPlainZip(const unsigned char* bytes, size_t size);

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
