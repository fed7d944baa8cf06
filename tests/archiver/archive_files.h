// Test helpers for the archivers: fresh directories, small files, archives
// built member by member with libarchive (names no ordinary tool would
// write), and reading an archive's members back.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archiver/extract.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace velk::archiver::archive_test {

using velk::test_support::ReadFileText;
using velk::test_support::WriteFileText;

/// Bytes that do not compress, so that damage lands in the member data.
inline std::string NoiseBytes(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

/// Text with the repeats of prose: words of a small vocabulary, some lines.
inline std::string WordText(size_t n) {
  static const char* const kWords[] = {"the",      "licence", "program", "copy",  "source",
                                       "work",     "any",     "version", "terms", "conditions",
                                       "modified", "notice",  "free",    "of",    "and"};
  std::string out;
  uint32_t x = 7;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 15];
    out += (x >> 8) % 11 == 0 ? "\r\n" : " ";
  }
  out.resize(n);
  return out;
}

/// The entry names directly inside a directory, sorted.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// One member of a test archive.
struct Member {
  Member(std::string memberName, std::string memberContents, unsigned memberType = AE_IFREG,
         std::string linkTarget = "", std::string hardlinkTarget = "")
      : name(std::move(memberName)),
        contents(std::move(memberContents)),
        type(memberType),
        link(std::move(linkTarget)),
        hardlink(std::move(hardlinkTarget)) {}
  std::string name;
  std::string contents;
  unsigned type;         ///< AE_IFREG, AE_IFLNK, AE_IFDIR, AE_IFCHR, AE_IFIFO
  std::string link;      ///< symlink target
  std::string hardlink;  ///< for a hard link: the member it links to
  int64_t mtime = 1700000000;
};

/// Writes an archive in the libarchive format `format` (ARCHIVE_FORMAT_ZIP,
/// ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_CPIO_POSIX), optionally gzip'd.
inline bool MakeArchive(const std::string& path, const std::vector<Member>& members,
                        int format = ARCHIVE_FORMAT_ZIP, bool gzip = false) {
  archive* a = archive_write_new();
  archive_write_set_format(a, format);
  if (gzip) archive_write_add_filter_gzip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, m.mtime, 0);
    if (!m.link.empty()) archive_entry_copy_symlink(e, m.link.c_str());
    if (!m.hardlink.empty()) archive_entry_copy_hardlink(e, m.hardlink.c_str());
    bool data = m.type == AE_IFREG && m.hardlink.empty();
    archive_entry_set_size(e, data ? static_cast<la_int64_t>(m.contents.size()) : 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && data && !m.contents.empty()) {
      ok = archive_write_data(a, m.contents.data(), m.contents.size()) ==
           static_cast<la_ssize_t>(m.contents.size());
    }
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

/// The members of a ZIP archive in their order, name and contents; a
/// "!error" entry is added when reading fails.
inline std::vector<std::pair<std::string, std::string>> ReadMembers(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
    out.emplace_back("!error", archive_error_string(a) ? archive_error_string(a) : "");
    archive_read_free(a);
    return out;
  }
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    std::string data;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
      data.append(buf, static_cast<size_t>(n));
    if (n < 0) {
      out.emplace_back("!error", archive_error_string(a) ? archive_error_string(a) : "");
      break;
    }
    out.emplace_back(archive_entry_pathname(e), data);
  }
  if (rc != ARCHIVE_EOF && rc != ARCHIVE_OK) out.emplace_back("!error", "header");
  archive_read_free(a);
  return out;
}

/// CRC-32 as ZIP uses it.
inline uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/// Inflates a raw deflate stream with zlib; nullopt unless it is one whole
/// stream with nothing behind it.
inline std::optional<std::string> InflateRaw(std::string_view stream) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return std::nullopt;
  std::string out;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  unsigned char buffer[65536];
  int rc;
  do {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - s.avail_out);
  } while (rc == Z_OK);
  bool whole = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!whole) return std::nullopt;
  return out;
}

/// One entry of a ZIP archive written byte by byte, its data stored as is.
struct RawEntry {
  std::string name;
  std::string data;
  uint16_t flags = 0;         ///< 0x0800: the name is UTF-8
  int64_t declaredSize = -1;  ///< the size the headers claim; -1: the true one
  bool deflate = false;       ///< as deflate stored blocks, read on to their end
};

namespace raw_zip {

inline void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

struct Header {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;  ///< 0 stored, 8 deflate
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t size = 0;
  uint32_t offset = 0;  ///< of the local header, for the central directory
};

inline std::string LocalHeader(const Header& h) {
  std::string out = "PK\x03\x04";
  Put16(&out, 20);
  Put16(&out, h.flags);
  Put16(&out, h.method);
  Put16(&out, 0);     // time
  Put16(&out, 0x21);  // 1 January 1980
  Put32(&out, h.crc);
  Put32(&out, h.compressed);
  Put32(&out, h.size);
  Put16(&out, static_cast<uint32_t>(h.name.size()));
  Put16(&out, 0);
  return out + h.name;
}

// The central directory and its end record for `headers`, placed at `at`.
inline std::string Directory(const std::vector<Header>& headers, uint32_t at) {
  std::string dir;
  for (const Header& h : headers) {
    dir += "PK\x01\x02";
    Put16(&dir, 20);
    Put16(&dir, 20);
    Put16(&dir, h.flags);
    Put16(&dir, h.method);
    Put16(&dir, 0);
    Put16(&dir, 0x21);
    Put32(&dir, h.crc);
    Put32(&dir, h.compressed);
    Put32(&dir, h.size);
    Put16(&dir, static_cast<uint32_t>(h.name.size()));
    for (int i = 0; i < 4; ++i) Put16(&dir, 0);  // extra, comment, disk, internal
    Put32(&dir, 0);                              // external attributes
    Put32(&dir, h.offset);
    dir += h.name;
  }
  std::string end = "PK\x05\x06";
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, static_cast<uint32_t>(headers.size()));
  Put16(&end, static_cast<uint32_t>(headers.size()));
  Put32(&end, static_cast<uint32_t>(dir.size()));
  Put32(&end, at);
  Put16(&end, 0);
  return dir + end;
}

inline std::string StoredBlock(bool final, size_t length) {
  std::string block(1, final ? '\x01' : '\x00');
  Put16(&block, static_cast<uint32_t>(length));
  Put16(&block, static_cast<uint32_t>(~length & 0xffff));
  return block;
}

}  // namespace raw_zip

/// A ZIP archive of uncompressed entries, one after the other, with names
/// and sizes exactly as given (names no converter would accept, sizes that
/// lie).
inline std::string RawZip(const std::vector<RawEntry>& entries) {
  std::string out;
  std::vector<raw_zip::Header> headers;
  for (const RawEntry& e : entries) {
    std::string data = e.data;
    if (e.deflate) {
      data.clear();
      size_t at = 0;
      do {
        size_t n = std::min<size_t>(e.data.size() - at, 0xffff);
        at += n;
        data += raw_zip::StoredBlock(at == e.data.size(), n) + e.data.substr(at - n, n);
      } while (at < e.data.size());
    }
    raw_zip::Header h;
    h.name = e.name;
    h.flags = e.flags;
    h.method = e.deflate ? 8 : 0;
    h.crc = Crc32(e.data);
    h.compressed = static_cast<uint32_t>(data.size());
    h.size = static_cast<uint32_t>(e.declaredSize >= 0 ? e.declaredSize : e.data.size());
    h.offset = static_cast<uint32_t>(out.size());
    out += raw_zip::LocalHeader(h) + data;
    headers.push_back(h);
  }
  return out + raw_zip::Directory(headers, static_cast<uint32_t>(out.size()));
}

/// A ZIP archive whose `files` entries share their data: each entry's
/// deflate stream quotes the next entry's local header in a stored block and
/// runs on into that entry's data, down to one shared last block holding
/// `kernel`. Every entry inflates to the kernel and all the headers after
/// its own, so the bytes of the kernel are counted `files` times.
inline std::string OverlappingZip(int files, const std::string& kernel) {
  const std::string last = raw_zip::StoredBlock(true, kernel.size()) + kernel;
  // Built from the last entry backwards: each header holds the sizes and
  // CRC of everything behind it.
  std::vector<std::string> locals(files);
  std::vector<raw_zip::Header> headers(files);
  std::string stream = last;      // entry i's compressed data
  std::string inflated = kernel;  // entry i's contents
  for (int i = files - 1; i >= 0; --i) {
    raw_zip::Header& h = headers[i];
    h.name = "F" + std::to_string(i) + ".DAT";
    h.method = 8;
    h.crc = Crc32(inflated);
    h.compressed = static_cast<uint32_t>(stream.size());
    h.size = static_cast<uint32_t>(inflated.size());
    locals[i] = raw_zip::LocalHeader(h);
    stream = raw_zip::StoredBlock(false, locals[i].size()) + locals[i] + stream;
    inflated = locals[i] + inflated;
  }
  std::string out;
  for (int i = 0; i < files; ++i) {
    headers[i].offset = static_cast<uint32_t>(out.size());
    out += locals[i];
    if (i + 1 < files) out += raw_zip::StoredBlock(false, locals[i + 1].size());
  }
  out += last;
  return out + raw_zip::Directory(headers, static_cast<uint32_t>(out.size()));
}

/// What an extraction came to: its error, or each file's contents and time.
struct Outcome {
  bool taken = false;
  std::string error;
  std::map<std::string, std::pair<std::string, int64_t>> files;
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << (o.taken ? "taken:" : "refused: " + o.error);
  for (const auto& [name, file] : o.files) {
    out << " " << name << "(" << file.first.size() << " bytes, " << file.second << ")";
  }
  return out;
}

/// `packet` extracted by ExtractArchive and by ExtractArchiveWithLibarchive,
/// each into a fresh directory under `scratch` that held a MESSAGES.DAT.
inline std::pair<Outcome, Outcome> BothReaders(const std::string& packet,
                                               const std::string& scratch,
                                               const ExtractLimits& limits = {}) {
  namespace fs = std::filesystem;
  Outcome outcomes[2];
  for (int i = 0; i < 2; ++i) {
    const std::string dir = scratch + (i == 0 ? "/own" : "/general");
    fs::remove_all(dir);
    fs::create_directory(dir);
    WriteFileText(dir + "/MESSAGES.DAT", "old");
    fs::last_write_time(dir + "/MESSAGES.DAT", fs::file_time_type{});
    std::string err;
    Outcome& o = outcomes[i];
    o.taken = i == 0 ? ExtractArchive(packet, dir, &err, limits)
                     : ExtractArchiveWithLibarchive(packet, dir, &err, limits);
    if (!o.taken) o.error = err;
    for (const std::string& name : ListDir(dir)) {
      auto t = std::chrono::file_clock::to_sys(fs::last_write_time(dir + "/" + name));
      o.files[name] = {
          ReadFileText(dir + "/" + name),
          std::chrono::time_point_cast<std::chrono::seconds>(t).time_since_epoch().count()};
    }
    fs::remove_all(dir);
  }
  return {outcomes[0], outcomes[1]};
}

/// Fresh directories for each test: `work_` to pack or extract in, and
/// `outside_` beside it, which nothing may touch.
class ArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root_.path() + "/work";
    outside_ = root_.path() + "/outside";
    std::filesystem::create_directory(work_);
    std::filesystem::create_directory(outside_);
  }
  std::string Work(const std::string& name) const { return work_ + "/" + name; }

  velk::test_support::TempDir root_;
  std::string work_;
  std::string outside_;
};

}  // namespace velk::archiver::archive_test
