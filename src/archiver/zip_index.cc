/*
 * Reads ZIP central directories straight from bytes in memory, with two levels of strictness, and
 * inflates single members. ListPlainZip checks the end record, each directory entry, its local
 * header and any data descriptor against one another, and gives up on the whole archive at the
 * first disagreement. IndexZip is looser: a broken directory empties its result, but a member it
 * cannot use is just skipped. Its map leads from a data offset to the sizes and CRC that
 * InflateZipMember needs for that data. The listing and the index share no state, and both check a
 * range before reading from it.
 */
#include "archiver/zip_index.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "archiver/zip_format.h"
#include "platform/clock.h"

namespace velk::archiver {
namespace {

constexpr uint32_t kDescriptor = 0x08074b50;

// Flags a plain entry may carry: deflate's level (bits 1 and 2), a data
// descriptor (3) and a UTF-8 name (11).
constexpr uint32_t kPlainFlags = 0x080e;
// One of the bits in kPlainFlags. Bit 0, encryption, is not among them, so ListPlainZip refuses an
// encrypted entry by its flags alone.
constexpr uint32_t kHasDescriptor = 0x0008;
// Extra fields: the extended time stamp, and the Unix owner in the new
// form and the old, whose ids pkunzip never uses.
constexpr uint32_t kExtendedTime = 0x5455;
constexpr uint32_t kUnixOwner = 0x7875;
constexpr uint32_t kOldUnixOwner = 0x7855;
// The system that made an entry, which says how its attributes read.
constexpr uint32_t kMadeOnDos = 0;
constexpr uint32_t kMadeOnUnix = 3;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kDosDirectory = 0x10;

// The modification time the extra fields `p[0, size)` hold, into *mtime
// (left alone without one); false when they are not one after another to
// the end, hold a field of another kind, or a time past 2038, which
// readers take as signed or unsigned.
bool ReadExtraFields(const unsigned char* p, size_t size, std::optional<int64_t>* mtime) {
  // `at` never passes `size`, so the unsigned subtractions below cannot wrap. A nine-byte block
  // with id 0x5455, length 5, flags 1 and four bytes of seconds moves `at` from 0 to 4, then to 9,
  // and the walk ends exactly at the end.
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) return false;
    const uint32_t id = Get16(p + at);
    const size_t length = Get16(p + at + 2);
    at += 4;
    if (size - at < length) return false;
    if (id == kExtendedTime) {
      if (length == 0) return false;
      const unsigned char flags = p[at];
      // Bit 0 says a modification time follows the flag byte, which takes 1 + 4 bytes. Other times
      // in the field are passed over by its length.
      if ((flags & 1) != 0) {
        if (length < 5) return false;
        const uint32_t seconds = Get32(p + at + 1);
        if (seconds >= (uint32_t{1} << 31)) return false;
        *mtime = seconds;
      }
    } else if (id != kUnixOwner && id != kOldUnixOwner) {
      return false;
    }
    at += length;
  }
  return true;
}

// The local time a DOS date and time stand for.
std::optional<int64_t> DosTime(uint32_t date, uint32_t time) {
  // Both values are packed bit fields, with years counted from 1980 and seconds in steps of two.
  // Date 0x5821 gives 44 + 1980 = 2024, month 1, day 1; time 0x645c gives 12:34 and 28 * 2 = 56
  // seconds.
  platform::LocalTime local;
  local.year = static_cast<int>(date >> 9) + 1980;
  local.month = static_cast<int>((date >> 5) & 0x0f);
  local.day = static_cast<int>(date & 0x1f);
  local.hour = static_cast<int>(time >> 11);
  local.minute = static_cast<int>((time >> 5) & 0x3f);
  local.second = static_cast<int>((time & 0x1f) * 2);
  return platform::SecondsOfLocalTime(local);
}

bool PrintableAscii(std::string_view name) {
  // Refusing an empty name is what lets ListPlainZip call name.back() later. Bytes from 0x80 up
  // fail whether char is signed (below 0x20) or unsigned (above 0x7e).
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Where the end record of `bytes[0, size)` starts: the only end record
// signature in the reach of its comment, the comment running to the end.
std::optional<size_t> OnlyEndRecord(const unsigned char* bytes, size_t size) {
  if (size < kEndRecordBytes) return std::nullopt;
  const size_t last = size - kEndRecordBytes;
  const size_t earliest = last > kLongestComment ? last - kLongestComment : 0;
  std::optional<size_t> found;
  // Scans the whole reach instead of stopping at a match, because a second signature, even inside
  // the comment, would leave two candidates. FindEndRecord takes the last fitting one instead.
  // Reading four bytes at `at` stays in range, since `last` leaves a full record behind it.
  for (size_t at = earliest; at <= last; ++at) {
    if (bytes[at] != 'P' || Get32(bytes + at) != kEndRecord) continue;
    if (found) return std::nullopt;
    found = at;
  }
  // With the record at 100 and a comment of 5 bytes, the size must be 100 + 22 + 5 = 127.
  if (!found || *found + kEndRecordBytes + Get16(bytes + *found + 20) != size) return std::nullopt;
  return found;
}

}  // namespace

std::optional<std::vector<ZipEntry>> ListPlainZip(const unsigned char* bytes, size_t size) {
  if (size < kLocalHeaderBytes + kEndRecordBytes || Get32(bytes) != kLocalHeader) {
    return std::nullopt;
  }
  const std::optional<size_t> endAt = OnlyEndRecord(bytes, size);
  if (!endAt) return std::nullopt;
  const size_t end = *endAt;
  if (end >= kZip64LocatorBytes && Get32(bytes + end - kZip64LocatorBytes) == kZip64Locator) {
    return std::nullopt;
  }
  const unsigned char* e = bytes + end;
  const uint32_t count = Get16(e + 10);
  const uint64_t directorySize = Get32(e + 12);
  const uint64_t directoryAt = Get32(e + 16);
  // Both disk numbers must be 0 and both entry counts equal, which rules out split archives;
  // 0xffff marks a count kept in ZIP64 fields. The 64-bit sum cannot wrap, and its equality with
  // `end` also proves that the directory starts inside the bytes.
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != count || count == 0xffff ||
      directoryAt + directorySize != end) {
    return std::nullopt;
  }
  std::vector<ZipEntry> entries;
  entries.reserve(count);
  uint64_t at = directoryAt;
  for (uint32_t i = 0; i < count; ++i) {
    // `at` is at most `end` here: the end record check ensures it for the first entry, the length
    // check below for each later one.
    if (end - at < kDirectoryEntryBytes) return std::nullopt;
    const unsigned char* d = bytes + at;
    if (Get32(d) != kDirectoryEntry) return std::nullopt;
    const uint32_t madeOn = Get16(d + 4) >> 8;
    ZipEntry z;
    ZipMemberData& m = z.data;
    m.flags = static_cast<uint16_t>(Get16(d + 8));
    m.method = static_cast<uint16_t>(Get16(d + 10));
    const uint32_t time = Get16(d + 12);
    const uint32_t date = Get16(d + 14);
    m.crc = Get32(d + 16);
    m.compressedSize = Get32(d + 20);
    m.size = Get32(d + 24);
    const size_t nameBytes = Get16(d + 28);
    const size_t extraBytes = Get16(d + 30);
    const size_t commentBytes = Get16(d + 32);
    const uint32_t external = Get32(d + 38);
    z.local = Get32(d + 42);
    m.localHeader = z.local;
    if (end - at - kDirectoryEntryBytes < nameBytes + extraBytes + commentBytes) {
      return std::nullopt;
    }
    z.name.assign(reinterpret_cast<const char*>(d + kDirectoryEntryBytes), nameBytes);
    std::optional<int64_t> mtime;
    // The lengths were checked just above, so the extra fields can be read here. A stored member
    // has to have equal sizes, and 0xffffffff in a size or offset means the real value is in a
    // ZIP64 field.
    if (Get16(d + 34) != 0 || (m.flags & ~kPlainFlags) != 0 || (m.method != 0 && m.method != 8) ||
        (m.method == 0 && m.compressedSize != m.size) || m.compressedSize == 0xffffffff ||
        m.size == 0xffffffff || z.local == 0xffffffff || !PrintableAscii(z.name) ||
        !ReadExtraFields(d + kDirectoryEntryBytes + nameBytes, extraBytes, &mtime)) {
      return std::nullopt;
    }
    at += kDirectoryEntryBytes + nameBytes + extraBytes + commentBytes;
    // The type, as the attributes of the system that made it say.
    const bool slash = z.name.back() == '/';
    if (madeOn == kMadeOnUnix) {
      // A mode without its type (as some writers leave it) goes by the name.
      const uint32_t type = (external >> 16) & kUnixTypeMask;
      // Unix keeps the mode in the upper 16 bits: 0x81a40000 gives 0100644, whose type is a
      // regular file. A symbolic link, 0120000, is refused.
      if (type != kUnixRegular && type != kUnixDirectory && type != 0) return std::nullopt;
      z.directory = type == kUnixDirectory || (type == 0 && slash);
    } else if (madeOn == kMadeOnDos) {
      z.directory = (external & kDosDirectory) != 0;
    } else {
      return std::nullopt;
    }
    // The trailing slash and the attributes have to tell the same story, or two readers could
    // disagree on whether this is a directory.
    if (z.directory != slash || (z.directory && m.compressedSize != 0)) return std::nullopt;
    // The local header, which must say the same.
    if (z.local + kLocalHeaderBytes > directoryAt) return std::nullopt;
    const unsigned char* l = bytes + z.local;
    const bool described = (m.flags & kHasDescriptor) != 0;
    // A writer that streams its output learns the CRC and sizes only after the data, so with a
    // descriptor the local field may be 0. Without one it must equal the directory's value.
    auto agrees = [described](uint32_t local, uint64_t central) {
      return local == central || (described && local == 0);
    };
    if (Get32(l) != kLocalHeader || Get16(l + 6) != m.flags || Get16(l + 8) != m.method ||
        Get16(l + 10) != time || Get16(l + 12) != date || !agrees(Get32(l + 14), m.crc) ||
        !agrees(Get32(l + 18), m.compressedSize) || !agrees(Get32(l + 22), m.size)) {
      return std::nullopt;
    }
    const size_t localName = Get16(l + 26);
    const size_t localExtra = Get16(l + 28);
    // The local header's own extra length counts here, as it may differ from the directory's.
    z.dataAt = z.local + kLocalHeaderBytes + localName + localExtra;
    // The offset is tested first: it proves that the local name and extra fields lie before the
    // directory, so the comparison and ReadExtraFields below stay in bounds.
    if (z.dataAt > directoryAt || localName != nameBytes ||
        std::string_view(reinterpret_cast<const char*>(l + kLocalHeaderBytes), localName) !=
            z.name) {
      return std::nullopt;
    }
    std::optional<int64_t> localTime;
    if (!ReadExtraFields(l + kLocalHeaderBytes + localName, localExtra, &localTime) ||
        (mtime && localTime && *mtime != *localTime)) {
      return std::nullopt;
    }
    // The directory's time stamp comes first, then the local one. The DOS time is the last resort,
    // because it depends on the local time zone.
    if (!mtime) mtime = localTime;
    if (!mtime) mtime = DosTime(date, time);
    if (!mtime) return std::nullopt;
    z.mtime = *mtime;
    if (directoryAt - z.dataAt < m.compressedSize) return std::nullopt;
    z.end = z.dataAt + m.compressedSize;
    if (described) {
      // CRC and sizes behind the data, the signature before them optional.
      const unsigned char* p = bytes + z.end;
      // The descriptor takes 16 bytes with its signature and 12 without, so data ending at 100
      // puts z.end at 116 or 112. The room is checked before each read.
      const size_t signature = directoryAt - z.end >= 4 && Get32(p) == kDescriptor ? 4 : 0;
      if (directoryAt - z.end < signature + 12 || Get32(p + signature) != m.crc ||
          Get32(p + signature + 4) != m.compressedSize || Get32(p + signature + 8) != m.size) {
        return std::nullopt;
      }
      z.end += signature + 12;
    }
    entries.push_back(std::move(z));
  }
  // Bytes left between the last counted entry and the end record mean the count and the directory
  // size disagree.
  if (at != end) return std::nullopt;
  // The directory may list entries in another order than their data. Once sorted, comparing
  // neighbours is enough to find an overlap, including two entries that share one local header.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ZipEntry& a, const ZipEntry& b) { return a.local < b.local; });
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i].end > entries[i + 1].local) return std::nullopt;
  }
  // Data in front of the first entry, such as a self-extractor's program, is refused here.
  if (entries.empty() || entries.front().local != 0) return std::nullopt;
  return entries;
}

std::unordered_map<uint64_t, ZipMemberData> IndexZip(const unsigned char* bytes, size_t size) {
  std::unordered_map<uint64_t, ZipMemberData> index;
  // The end record is the last thing in the archive: its comment runs to
  // the end.
  const std::optional<size_t> endAt = FindEndRecord(bytes, size);
  if (!endAt) return index;
  const size_t end = *endAt;
  const unsigned char* e = bytes + end;
  const uint32_t entries = Get16(e + 10);
  const uint64_t directorySize = Get32(e + 12);
  const uint64_t directoryAt = Get32(e + 16);
  // Unlike ListPlainZip, this allows a gap between the directory and the end record; the directory
  // only has to finish before it.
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
    // Advanced before the member is judged, so that `continue` below moves on to the next entry.
    at += kDirectoryEntryBytes + Get16(d + 28) + Get16(d + 30) + Get16(d + 32);
    if (m.compressedSize == 0xffffffff || m.size == 0xffffffff || local == 0xffffffff ||
        local + kLocalHeaderBytes > size || Get32(bytes + local) != kLocalHeader) {
      continue;
    }
    // The data offset needs the local header's lengths: a header at 0 with an 8-byte name and 28
    // extra bytes puts it at 30 + 8 + 28 = 66.
    const uint64_t data =
        local + kLocalHeaderBytes + Get16(bytes + local + 26) + Get16(bytes + local + 28);
    if (data + m.compressedSize > size) continue;
    m.localHeader = local;
    // If two entries lead to the same data, emplace keeps the first.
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
  // Since libdeflate is given `&got`, it reports a short output as success, so the length has to
  // be compared here.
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
