// ReadArchiveMembers: a small plain ZIP archive read by the project's own
// code, every other archive on libarchive, fed from a platform file.
#include "archiver/archive_list.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "archiver/archive_io.h"
#include "archiver/zip_format.h"
#include "archiver/zip_index.h"
#include "platform/dos_path.h"

namespace velk::archiver {
namespace {

constexpr size_t kPiece = 1 << 16;

struct Source {
  const Libarchive& la;
  platform::File& file;
  int64_t at = 0;
  std::vector<char> buffer = std::vector<char>(kPiece);
};

la_ssize_t Read(archive* a, void* data, const void** out) {
  auto* s = static_cast<Source*>(data);
  int64_t got = s->file.ReadAt(s->at, s->buffer.data(), s->buffer.size());
  if (got < 0) {
    s->la.archive_set_error(a, EIO, "read failed");
    return -1;
  }
  s->at += got;
  *out = s->buffer.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->file.Size();
  if (base + offset < 0) return ARCHIVE_FATAL;
  s->at = base + offset;
  return s->at;
}

la_int64_t Skip(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Source*>(data);
  int64_t left = s->file.Size() - s->at;
  la_int64_t skipped = request < left ? request : (left > 0 ? left : 0);
  s->at += skipped;
  return skipped;
}

// A reader of `file` opened for ZIP through its central directory, as an
// unzip reads it, or for any format; nullptr with `err` when it does not open.
ArchivePtr Open(Source* source, bool zipOnly, std::string* err) {
  const Libarchive& la = source->la;
  ArchivePtr a = NewReader(la);
  if (zipOnly) {
    la.archive_read_support_format_zip_seekable(a.get());
  } else {
    la.archive_read_support_format_all(a.get());
    la.archive_read_support_filter_all(a.get());
  }
  source->at = 0;
  la.archive_read_set_seek_callback(a.get(), Seek);
  if (la.archive_read_open2(a.get(), source, nullptr, Read, Skip, nullptr) != ARCHIVE_OK) {
    *err = ArchiveText(la, a.get());
    return ArchivePtr(nullptr, la.archive_read_free);
  }
  return a;
}

bool StartsAsZip(platform::File& file) {
  char head[4] = {};
  return file.ReadAt(0, head, sizeof head) == 4 && std::string_view(head, 4) == "PK\x03\x04";
}

// A plain ZIP archive up to this size (a packet of a few messages, the
// common case, is some kilobytes) is read whole into memory and through by
// the own reader; larger ones are read by libarchive, whose loading then
// costs little beside the reading.
constexpr int64_t kReadWholeBytes = int64_t{16} << 20;

// Whether the deflate data `in[0, size)` inflate to exactly `m.size` bytes
// of CRC `m.crc`, inflated piece by piece.
bool InflatesWhole(const unsigned char* in, uint64_t size, const ZipMemberData& m) {
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
  std::vector<unsigned char> out(kPiece);
  s.next_in = const_cast<unsigned char*>(in);
  s.avail_in = static_cast<uInt>(size);
  uint64_t count = 0;
  uLong crc = crc32(0, nullptr, 0);
  int rc = Z_OK;
  while (rc == Z_OK && count <= m.size) {
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&s, Z_NO_FLUSH);
    const size_t got = out.size() - s.avail_out;
    count += got;
    crc = crc32(crc, out.data(), static_cast<uInt>(got));
    if (rc == Z_BUF_ERROR && got > 0) rc = Z_OK;
  }
  inflateEnd(&s);
  return rc == Z_STREAM_END && s.avail_in == 0 && count == m.size && crc == m.crc;
}

// The members of `file` when it is a small plain ZIP archive whose every
// member reads whole; none for every other archive, which libarchive then
// reads (and, if it is damaged, words the error).
std::optional<std::vector<ArchiveMember>> PlainZipMembers(platform::File& file) {
  const int64_t size = file.Size();
  if (size <= 0 || size > kReadWholeBytes) return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  if (file.ReadAt(0, bytes.data(), bytes.size()) != size) return std::nullopt;
  std::optional<std::vector<ZipEntry>> entries = ListPlainZip(bytes.data(), bytes.size());
  if (!entries) return std::nullopt;
  std::vector<ArchiveMember> members;
  for (const ZipEntry& e : *entries) {
    const unsigned char* data = bytes.data() + e.dataAt;
    const bool whole = e.data.method == 0
                           ? crc32(0, data, static_cast<uInt>(e.data.size)) == e.data.crc
                           : InflatesWhole(data, e.data.compressedSize, e.data);
    if (!whole) return std::nullopt;
    members.push_back(ArchiveMember{e.name, e.directory ? 0 : e.data.size});
  }
  return members;
}

}  // namespace

bool ReadArchiveMembers(platform::File& file, std::vector<ArchiveMember>* members,
                        std::string* err) {
  members->clear();
  if (file.Size() <= 0) {
    *err = "the file is empty";
    return false;
  }
  if (std::optional<std::vector<ArchiveMember>> plain = PlainZipMembers(file)) {
    *members = std::move(*plain);
    return true;
  }
  const Libarchive* la = LoadLibarchive(err);
  if (la == nullptr) return false;
  Source source{*la, file};
  ArchivePtr a = Open(&source, true, err);
  if (!a) {
    // A ZIP whose central directory is cut opens for a streaming reader,
    // never for an unzip.
    if (StartsAsZip(file)) {
      *err = "a ZIP without its whole central directory (" + *err + ")";
      return false;
    }
    a = Open(&source, false, err);
    if (!a) return false;
  }
  std::vector<char> data(kPiece);
  archive_entry* entry = nullptr;
  for (;;) {
    int r = la->archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *err = ArchiveText(*la, a.get());
      return false;
    }
    const char* name = la->archive_entry_pathname(entry);
    ArchiveMember member{name != nullptr ? name : "", 0};
    for (;;) {
      la_ssize_t got = la->archive_read_data(a.get(), data.data(), data.size());
      if (got == 0) break;
      if (got < 0) {
        *err = member.name + ": " + ArchiveText(*la, a.get());
        return false;
      }
      member.size += static_cast<uint64_t>(got);
    }
    members->push_back(std::move(member));
  }
  return true;
}

bool ListZipMembers(platform::File& file, std::vector<ArchiveMember>* members, std::string* err) {
  members->clear();
  const int64_t size = file.Size();
  // The end record and its comment lie in the last 64 KiB and some.
  const int64_t tailAt =
      std::max<int64_t>(0, size - static_cast<int64_t>(kEndRecordBytes + kLongestComment));
  std::vector<unsigned char> tail(static_cast<size_t>(size - tailAt));
  if (size < static_cast<int64_t>(kEndRecordBytes) ||
      file.ReadAt(tailAt, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) {
    *err = "not a ZIP archive";
    return false;
  }
  const std::optional<size_t> endAt = FindEndRecord(tail.data(), tail.size());
  if (!endAt) {
    *err = "not a ZIP archive (no end record)";
    return false;
  }
  const size_t end = *endAt;
  const unsigned char* e = &tail[end];
  const uint64_t entries = Get16(e + 10);
  const uint64_t directoryBytes = Get32(e + 12);
  const uint64_t directoryAt = Get32(e + 16);
  if (entries == 0xffff || directoryAt == 0xffffffff ||
      directoryAt + directoryBytes != static_cast<uint64_t>(tailAt) + end) {
    *err = "no plain central directory";
    return false;
  }
  std::vector<unsigned char> directory(static_cast<size_t>(directoryBytes));
  if (file.ReadAt(static_cast<int64_t>(directoryAt), directory.data(), directory.size()) !=
      static_cast<int64_t>(directory.size())) {
    *err = "its central directory cannot be read";
    return false;
  }
  size_t at = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (at + kDirectoryEntryBytes > directory.size() || Get32(&directory[at]) != kDirectoryEntry) {
      *err = "a damaged central directory";
      return false;
    }
    const unsigned char* d = &directory[at];
    const size_t nameBytes = Get16(d + 28);
    const size_t entryBytes = kDirectoryEntryBytes + nameBytes + Get16(d + 30) + Get16(d + 32);
    if (at + entryBytes > directory.size() || Get32(d + 24) == 0xffffffff) {
      *err = "a damaged central directory";
      return false;
    }
    members->push_back(
        {std::string(reinterpret_cast<const char*>(d + kDirectoryEntryBytes), nameBytes),
         Get32(d + 24)});
    at += entryBytes;
  }
  return true;
}

bool ReadLastByteOf(platform::File& file, std::string_view name, std::optional<unsigned char>* last,
                    std::string* err) {
  *last = std::nullopt;
  const Libarchive* la = LoadLibarchive(err);
  if (la == nullptr) return false;
  Source source{*la, file};
  ArchivePtr a = Open(&source, true, err);
  if (!a) return false;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = la->archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *err = ArchiveText(*la, a.get());
      return false;
    }
    const char* path = la->archive_entry_pathname(entry);
    if (path == nullptr || !platform::DosNameEquals(path, name)) continue;  // its data skipped
    std::vector<char> data(kPiece);
    for (;;) {
      la_ssize_t got = la->archive_read_data(a.get(), data.data(), data.size());
      if (got == 0) return true;
      if (got < 0) {
        *err = std::string(name) + ": " + ArchiveText(*la, a.get());
        return false;
      }
      *last = static_cast<unsigned char>(data[static_cast<size_t>(got) - 1]);
    }
  }
  *err = "holds no " + std::string(name);
  return false;
}

}  // namespace velk::archiver
