// pkzip's append: the old archive read in place (mapped), the new one
// written beside it and renamed over it. Rewriting in place could be cut
// off between the member's new tail and the new central directory, which
// would leave neither the old archive nor the new one; beside it, the old
// archive stays whole until the rename, and what it costs beyond the new
// bytes' deflate is a copy of the old bytes, never their inflate.
#include "archiver/zip_append.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "archiver/deflate_member.h"
#include "archiver/deflate_walk.h"
#include "archiver/member_names.h"
#include "archiver/zip_format.h"
#include "platform/dos_path.h"
#include "platform/file_sync.h"
#include "platform/mapped_file.h"
#include "platform/temp_files.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;

// Sizes and offsets from this on are ZIP64's; the counts from kMostEntries.
constexpr uint64_t kZip64Value = 0xffffffff;
constexpr uint64_t kMostEntries = 0xffff;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagSizesAfterData = 8;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kDosDirectory = 0x10;
constexpr unsigned kSystemDos = 0;
constexpr unsigned kSystemUnix = 3;
// Made on Unix, to the format's version 6.3, as libzip marks pkzip's own.
constexpr uint16_t kVersionMadeBy = kSystemUnix << 8 | 63;
constexpr uint16_t kVersionNeeded = 20;

void Put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  Put16(p, v & 0xffff);
  Put16(p + 2, v >> 16);
}

// A member of the old archive, as its central directory and local header
// have it, and what the append makes of it.
struct OldMember {
  size_t entry = 0;  // its central directory entry
  size_t entryBytes = 0;
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t local = 0;    // its local header
  uint64_t data = 0;     // its data, behind the local header
  uint64_t spanEnd = 0;  // the next member's local header, or the directory
  const AppendFile* append = nullptr;
  uint64_t newLocal = 0;
};

// The sizes and time a member gets, written into its local header once its
// data is out and into its central directory entry.
struct Written {
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint16_t time = 0;
  uint16_t date = 0;
};

// Whether an extra field is whole: blocks of an id and a length, each
// inside it, to its end. Another archive's field is copied as it is, and
// one that a reader cannot parse would make the new archive unreadable.
bool WholeExtraField(const unsigned char* p, size_t size) {
  size_t at = 0;
  while (at + 4 <= size) at += 4 + Get16(p + at + 2);
  return at == size;
}

// What the old archive holds; a reason when an append cannot go on it.
struct OldArchive {
  std::vector<OldMember> members;  // in central directory order
  std::vector<size_t> byOffset;    // indices into members, by local header
  uint64_t directory = 0;
  std::string comment;
};

std::string ReadOldArchive(const unsigned char* b, size_t size, OldArchive* old) {
  if (size < kEndRecordBytes) return "not a ZIP archive";
  const std::optional<size_t> endAt = FindEndRecord(b, size);
  if (!endAt) return "not a ZIP archive (no end record)";
  const size_t end = *endAt;
  const unsigned char* e = b + end;
  const uint64_t entries = Get16(e + 10);
  const uint64_t directoryBytes = Get32(e + 12);
  old->directory = Get32(e + 16);
  old->comment.assign(reinterpret_cast<const char*>(e + kEndRecordBytes), Get16(e + 20));
  if ((end >= kZip64LocatorBytes && Get32(b + end - kZip64LocatorBytes) == kZip64Locator) ||
      entries == kMostEntries || old->directory == kZip64Value || directoryBytes == kZip64Value) {
    return "a ZIP64 archive";
  }
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != entries) {
    return "an archive split over disks";
  }
  if (old->directory + directoryBytes != end) {
    return "its central directory is not where its end record says";
  }
  std::unordered_map<std::string, size_t> names;
  uint64_t at = old->directory;
  for (uint64_t i = 0; i < entries; ++i) {
    if (at + kDirectoryEntryBytes > end || Get32(b + at) != kDirectoryEntry) {
      return "a damaged central directory";
    }
    const unsigned char* d = b + at;
    OldMember m;
    m.entry = static_cast<size_t>(at);
    m.entryBytes = kDirectoryEntryBytes + Get16(d + 28) + Get16(d + 30) + Get16(d + 32);
    if (at + m.entryBytes > end) return "a damaged central directory";
    m.name.assign(reinterpret_cast<const char*>(d + kDirectoryEntryBytes), Get16(d + 28));
    m.flags = static_cast<uint16_t>(Get16(d + 8));
    m.method = static_cast<uint16_t>(Get16(d + 10));
    m.crc = Get32(d + 16);
    m.compressed = Get32(d + 20);
    m.size = Get32(d + 24);
    m.local = Get32(d + 42);
    at += m.entryBytes;
    const std::string shown = OneLine(m.name);
    if (m.compressed == kZip64Value || m.size == kZip64Value || m.local == kZip64Value) {
      return shown + ": a ZIP64 member";
    }
    if (Get16(d + 34) != 0) return shown + ": on another disk";
    // A member pkzip would leave out of a packing: the packing says so.
    const unsigned system = d[5];
    const uint32_t attributes = Get32(d + 38);
    const uint32_t unixType = (attributes >> 16) & kUnixTypeMask;
    if (m.name.empty() || MemberBaseName(m.name) != m.name ||
        (system == kSystemUnix && unixType != 0 && unixType != kUnixRegular) ||
        (system == kSystemDos && (attributes & kDosDirectory) != 0)) {
      return shown + ": not a plain file";
    }
    if (!names.emplace(platform::DosUpperCase(m.name), old->members.size()).second) {
      return shown + ": a name held twice";
    }
    if (!WholeExtraField(d + kDirectoryEntryBytes + m.name.size(), Get16(d + 30))) {
      return shown + ": a damaged extra field";
    }
    const unsigned char* l = b + m.local;
    if (m.local + kLocalHeaderBytes > old->directory || Get32(l) != kLocalHeader ||
        Get16(l + 26) != m.name.size() ||
        m.local + kLocalHeaderBytes + m.name.size() + Get16(l + 28) > old->directory ||
        std::memcmp(l + kLocalHeaderBytes, m.name.data(), m.name.size()) != 0 ||
        !WholeExtraField(l + kLocalHeaderBytes + m.name.size(), Get16(l + 28))) {
      return shown + ": a damaged local header";
    }
    m.data = m.local + kLocalHeaderBytes + Get16(l + 26) + Get16(l + 28);
    if (m.data + m.compressed > old->directory) return shown + ": its data runs past its place";
    old->members.push_back(std::move(m));
  }
  old->byOffset.resize(old->members.size());
  for (size_t i = 0; i < old->byOffset.size(); ++i) old->byOffset[i] = i;
  std::sort(old->byOffset.begin(), old->byOffset.end(),
            [old](size_t x, size_t y) { return old->members[x].local < old->members[y].local; });
  for (size_t i = 0; i < old->byOffset.size(); ++i) {
    OldMember& m = old->members[old->byOffset[i]];
    m.spanEnd =
        i + 1 < old->byOffset.size() ? old->members[old->byOffset[i + 1]].local : old->directory;
    if (m.data + m.compressed > m.spanEnd) return OneLine(m.name) + ": overlaps another member";
  }
  return "";
}

// Why the member's data cannot be continued as its headers tell, "" when
// it can (for a deflated one, once its stream is walked).
std::string WhyNotContinuable(const OldMember& m, const unsigned char* b) {
  if ((m.flags & kFlagEncrypted) != 0) return "encrypted";
  if ((m.flags & kFlagSizesAfterData) != 0) return "its sizes follow its data";
  // The new CRC is joined onto the old one, and the new local header
  // carries it with the rest of the old one's fields: both headers must
  // agree on what the data is and how it is held.
  const unsigned char* local = b + m.local;
  if (Get16(local + 8) != m.method || ((Get16(local + 6) ^ m.flags) & kFlagEncrypted) != 0 ||
      Get32(local + 14) != m.crc || Get32(local + 18) != m.compressed ||
      Get32(local + 22) != m.size) {
    return "its local header and its central directory entry disagree";
  }
  if (m.size == 0 && m.crc != 0) return "its CRC is not that of no data";
  if (m.method == kMethodStored) {
    return m.compressed == m.size ? "" : "stored, but its sizes disagree";
  }
  if (m.method != kMethodDeflate) return "compressed by method " + std::to_string(m.method);
  return "";
}

// The rest of why a deflated member cannot be continued, "" when it can.
// Only a walk of the whole stream tells where its final block is: the last
// bytes alone could end another archiver's last stored block.
std::string WhyStreamNotContinuable(const OldMember& m, const unsigned char* b) {
  std::optional<DeflateWalk> walk =
      m.compressed < sizeof kClosingBlock
          ? std::nullopt
          : WalkDeflate(b + m.data, static_cast<size_t>(m.compressed));
  const uint64_t closing = 8 * (m.compressed - sizeof kClosingBlock);
  if (!walk || walk->finalBlock != closing || walk->end != closing + 10 ||
      walk->inflated != m.size) {
    return "its deflate data does not end in an empty final block after whole pieces";
  }
  return "";
}

struct DosTime {
  uint16_t time = 0;
  uint16_t date = (1 << 5) | 1;  // 1980-01-01, the first day it can say
};

DosTime ToDosTime(const fs::path& path) {
  DosTime out;
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return out;
  const time_t when = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          fs::file_time_type::clock::to_sys(t)));
  struct tm local;
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) return out;
  out.date =
      static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  out.time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return out;
}

// The new archive's bytes, with the fields only known later patched in.
class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}
  void Write(const void* data, size_t n) {
    if (n == 0 || !ok_) return;
    if (std::fwrite(data, 1, n, file_) != n) {
      ok_ = false;
      errno_ = errno;
    }
    at_ += n;
  }
  void Patch(uint64_t at, const unsigned char* data, size_t n) {
    patches_.push_back({at, std::vector<unsigned char>(data, data + n)});
  }
  // Writes the patches; false on any write error.
  bool Finish() {
    for (const auto& [at, bytes] : patches_) {
      if (!ok_) break;
      if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 ||
          std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        ok_ = false;
        errno_ = errno;
      }
    }
    if (ok_ && std::fflush(file_) != 0) {
      ok_ = false;
      errno_ = errno;
    }
    return ok_;
  }
  uint64_t At() const { return at_; }
  bool Ok() const { return ok_; }
  int Errno() const { return errno_; }

 private:
  std::FILE* file_;
  uint64_t at_ = 0;
  bool ok_ = true;
  int errno_ = 0;
  std::vector<std::pair<uint64_t, std::vector<unsigned char>>> patches_;
};

// The fields both headers share from the time on: time, date, CRC and
// sizes (at 10 in a local header, at 12 in a directory entry).
constexpr size_t kSizesBytes = 16;
constexpr size_t kLocalSizesAt = 10;
constexpr size_t kEntrySizesAt = 12;
void PutSizes(unsigned char* p, const Written& w) {
  Put16(p, w.time);
  Put16(p + 2, w.date);
  Put32(p + 4, w.crc);
  Put32(p + 8, static_cast<uint32_t>(w.compressed));
  Put32(p + 12, static_cast<uint32_t>(w.size));
}

// One file's bytes to append, as they are read.
struct Source {
  const AppendFile* file = nullptr;
  uint64_t size = 0;
  DosTime time;
};

// Hands out the new bytes of `source` as a deflate stream (closed by the
// closing block) onto `out`; *crc and *written get theirs.
bool DeflateOnto(const Source& source, DeflatePool* pool, Output* out, uint32_t* crc,
                 uint64_t* written, std::string* err) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.file->path.c_str(), "rb"),
                                                     std::fclose);
  if (!in) {
    *err = source.file->member + ": cannot read: " + ErrnoText(errno);
    return false;
  }
  MemberDeflater deflater(in.get(), source.size, pool);
  std::vector<unsigned char> buffer(kIoBlockSize);
  const uint64_t from = out->At();
  for (;;) {
    int64_t n = deflater.Read(buffer.data(), buffer.size());
    if (n < 0) {
      *err = source.file->member + ": " + deflater.Error();
      return false;
    }
    if (n == 0) break;
    out->Write(buffer.data(), static_cast<size_t>(n));
  }
  *crc = deflater.Crc();
  *written = out->At() - from;
  return true;
}

// Copies the new bytes of `source` as they are onto a stored member.
bool StoreOnto(const Source& source, Output* out, uint32_t* crc, std::string* err) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.file->path.c_str(), "rb"),
                                                     std::fclose);
  if (!in) {
    *err = source.file->member + ": cannot read: " + ErrnoText(errno);
    return false;
  }
  std::vector<unsigned char> buffer(kIoBlockSize);
  uint64_t left = source.size;
  *crc = 0;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    const size_t got = std::fread(buffer.data(), 1, want, in.get());
    if (got != want) {
      *err = source.file->member + (std::ferror(in.get()) != 0
                                        ? ": cannot read: " + ErrnoText(errno)
                                        : std::string(": changed while being packed"));
      return false;
    }
    *crc = static_cast<uint32_t>(libdeflate_crc32(*crc, buffer.data(), got));
    out->Write(buffer.data(), got);
    left -= got;
  }
  if (std::fgetc(in.get()) != EOF) {
    *err = source.file->member + ": changed while being packed";
    return false;
  }
  return true;
}

uint32_t JoinCrc(uint32_t before, uint32_t after, uint64_t afterLength) {
  return static_cast<uint32_t>(crc32_combine(before, after, static_cast<z_off_t>(afterLength)));
}

// Writes the whole new archive to `out`. Refused (*refused set) when it
// would need ZIP64.
bool WriteAppended(const unsigned char* b, const OldArchive& old, std::vector<OldMember>& members,
                   const std::vector<Source>& added, const std::vector<Source>& onto,
                   DeflatePool* pool, Output* out, bool* refused, std::string* err) {
  std::vector<Written> written(members.size());
  const uint64_t first = old.byOffset.empty() ? old.directory : members[old.byOffset[0]].local;
  out->Write(b, static_cast<size_t>(first));  // whatever stands before the first member
  for (size_t index : old.byOffset) {
    OldMember& m = members[index];
    m.newLocal = out->At();
    Written& w = written[index];
    const unsigned char* entry = b + m.entry;
    w.time = static_cast<uint16_t>(Get16(entry + 12));
    w.date = static_cast<uint16_t>(Get16(entry + 14));
    w.crc = m.crc;
    w.compressed = m.compressed;
    w.size = m.size;
    if (m.append == nullptr) {
      out->Write(b + m.local, static_cast<size_t>(m.spanEnd - m.local));
    } else {
      const Source& source = onto[index];
      out->Write(b + m.local, static_cast<size_t>(m.data - m.local));
      uint32_t crc = 0;
      if (m.method == kMethodStored) {
        out->Write(b + m.data, static_cast<size_t>(m.compressed));
        if (!StoreOnto(source, out, &crc, err)) return false;
        w.compressed = m.compressed + source.size;
      } else {
        // The closing block goes; the new pieces and their own follow.
        out->Write(b + m.data, static_cast<size_t>(m.compressed - sizeof kClosingBlock));
        uint64_t tail = 0;
        if (!DeflateOnto(source, pool, out, &crc, &tail, err)) return false;
        w.compressed = m.compressed - sizeof kClosingBlock + tail;
      }
      w.crc = JoinCrc(m.crc, crc, source.size);
      w.size = m.size + source.size;
      w.time = source.time.time;
      w.date = source.time.date;
      unsigned char fields[kSizesBytes];
      PutSizes(fields, w);
      out->Patch(m.newLocal + kLocalSizesAt, fields, sizeof fields);
    }
    if (m.newLocal >= kZip64Value || w.compressed >= kZip64Value || w.size >= kZip64Value) {
      *refused = true;
      *err = OneLine(m.name) + ": would need ZIP64";
      return false;
    }
  }
  std::vector<std::pair<uint64_t, Written>> addedAt;
  for (const Source& source : added) {
    const uint64_t local = out->At();
    unsigned char header[kLocalHeaderBytes] = {};
    Put32(header, kLocalHeader);
    Put16(header + 4, kVersionNeeded);
    Put16(header + 8, kMethodDeflate);
    Put16(header + 26, static_cast<uint32_t>(source.file->member.size()));
    out->Write(header, sizeof header);
    out->Write(source.file->member.data(), source.file->member.size());
    Written w;
    if (!DeflateOnto(source, pool, out, &w.crc, &w.compressed, err)) return false;
    w.size = source.size;
    w.time = source.time.time;
    w.date = source.time.date;
    unsigned char fields[kSizesBytes];
    PutSizes(fields, w);
    out->Patch(local + kLocalSizesAt, fields, sizeof fields);
    if (local >= kZip64Value || w.compressed >= kZip64Value || w.size >= kZip64Value) {
      *refused = true;
      *err = OneLine(source.file->member) + ": would need ZIP64";
      return false;
    }
    addedAt.emplace_back(local, w);
  }
  const uint64_t directory = out->At();
  for (size_t i = 0; i < members.size(); ++i) {
    const OldMember& m = members[i];
    std::vector<unsigned char> entry(b + m.entry, b + m.entry + m.entryBytes);
    if (m.append != nullptr) PutSizes(entry.data() + kEntrySizesAt, written[i]);
    Put32(entry.data() + 42, static_cast<uint32_t>(m.newLocal));
    out->Write(entry.data(), entry.size());
  }
  for (size_t i = 0; i < added.size(); ++i) {
    const std::string& name = added[i].file->member;
    std::error_code ec;
    fs::perms perms = fs::status(added[i].file->path, ec).permissions();
    const uint32_t mode = ec ? 0644 : static_cast<uint32_t>(perms) & 0777;
    unsigned char entry[kDirectoryEntryBytes] = {};
    Put32(entry, kDirectoryEntry);
    Put16(entry + 4, kVersionMadeBy);
    Put16(entry + 6, kVersionNeeded);
    Put16(entry + 10, kMethodDeflate);
    PutSizes(entry + kEntrySizesAt, addedAt[i].second);
    Put16(entry + 28, static_cast<uint32_t>(name.size()));
    Put32(entry + 38, (kUnixRegular | mode) << 16);
    Put32(entry + 42, static_cast<uint32_t>(addedAt[i].first));
    out->Write(entry, sizeof entry);
    out->Write(name.data(), name.size());
  }
  const uint64_t directoryBytes = out->At() - directory;
  const uint64_t entries = members.size() + added.size();
  if (entries >= kMostEntries || directory >= kZip64Value || directoryBytes >= kZip64Value) {
    *refused = true;
    *err = "would need ZIP64";
    return false;
  }
  unsigned char end[kEndRecordBytes] = {};
  Put32(end, kEndRecord);
  Put16(end + 8, static_cast<uint32_t>(entries));
  Put16(end + 10, static_cast<uint32_t>(entries));
  Put32(end + 12, static_cast<uint32_t>(directoryBytes));
  Put32(end + 16, static_cast<uint32_t>(directory));
  Put16(end + 20, static_cast<uint32_t>(old.comment.size()));
  out->Write(end, sizeof end);
  out->Write(old.comment.data(), old.comment.size());
  return true;
}

}  // namespace

AppendOutcome AppendToArchive(const std::string& archivePath, const std::vector<AppendFile>& files,
                              std::string* err, const std::vector<std::string>& knownEnds) {
  const std::string& name = archivePath;
  std::error_code ec;
  const fs::path target = fs::absolute(archivePath, ec).lexically_normal();
  fs::file_status status = fs::status(target, ec);
  const bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    *err = name + ": not a regular file";
    return AppendOutcome::kFailed;
  }
  // The files first: each a regular file under a plain name, given once.
  std::vector<Source> sources;
  std::unordered_map<std::string, size_t> wanted;
  for (const AppendFile& f : files) {
    const std::string shown = OneLine(f.member);
    if (f.member.empty() || MemberBaseName(f.member) != f.member) {
      *err = shown + ": not a plain name for a member";
      return AppendOutcome::kFailed;
    }
    if (!wanted.emplace(platform::DosUpperCase(f.member), sources.size()).second) {
      *err = shown + ": given twice";
      return AppendOutcome::kFailed;
    }
    fs::file_status fileStatus = fs::symlink_status(f.path, ec);
    if (ec || !fs::is_regular_file(fileStatus)) {
      *err = shown + (fs::is_symlink(fileStatus) ? ": a link, not a file"
                      : ec                       ? ": cannot read: " + ec.message()
                                                 : std::string(": not a regular file"));
      return AppendOutcome::kFailed;
    }
    if (exists && fs::equivalent(f.path, target, ec)) {
      *err = shown + ": the archive itself";
      return AppendOutcome::kFailed;
    }
    Source s;
    s.file = &f;
    s.size = fs::file_size(f.path, ec);
    if (ec) {
      *err = shown + ": cannot read: " + ec.message();
      return AppendOutcome::kFailed;
    }
    s.time = ToDosTime(f.path);
    sources.push_back(s);
  }

  platform::ReadMapping mapping;
  OldArchive old;
  std::string reason;
  if (exists && !mapping.Open(target.string(), &reason)) {
    *err = name + ": cannot read: " + reason;
    return AppendOutcome::kFailed;
  }
  if (exists) {
    reason = ReadOldArchive(mapping.Data(), mapping.Size(), &old);
    if (!reason.empty()) {
      *err = name + ": cannot be appended to: " + reason;
      return AppendOutcome::kRefused;
    }
  }
  // Which member each file goes onto; the rest are new members, in the
  // order given.
  std::vector<Source> onto(old.members.size());
  std::vector<bool> matched(sources.size(), false);
  for (size_t i = 0; i < old.members.size(); ++i) {
    OldMember& m = old.members[i];
    auto found = wanted.find(platform::DosUpperCase(m.name));
    if (found == wanted.end()) continue;
    matched[found->second] = true;
    onto[i] = sources[found->second];
    m.append = onto[i].file;
    reason = WhyNotContinuable(m, mapping.Data());
    if (!reason.empty()) {
      *err = name + ": " + OneLine(m.name) + ": cannot be appended to: " + reason;
      return AppendOutcome::kRefused;
    }
  }
  // Each deflated member's walk runs beside the writing of the new archive,
  // which is thrown away when a walk refuses: on more than one processor
  // it costs no time of its own.
  std::vector<std::pair<const OldMember*, std::future<std::string>>> walks;
  const unsigned char* bytes = mapping.Data();
  std::unordered_map<std::string, bool> known;
  for (const std::string& k : knownEnds) known.emplace(platform::DosUpperCase(k), true);
  for (const OldMember& m : old.members) {
    if (m.append == nullptr || m.method != kMethodDeflate) continue;
    if (known.contains(platform::DosUpperCase(m.name))) {
      // Vouched for by the caller: only its closing block is looked at.
      if (m.compressed < sizeof kClosingBlock ||
          std::memcmp(bytes + m.data + m.compressed - sizeof kClosingBlock, kClosingBlock,
                      sizeof kClosingBlock) != 0) {
        *err = name + ": " + OneLine(m.name) +
               ": cannot be appended to: its deflate data does not end in an empty final block";
        return AppendOutcome::kRefused;
      }
      continue;
    }
    std::future<std::string> walk;
    try {
      walk = std::async(std::launch::async, WhyStreamNotContinuable, std::cref(m), bytes);
    } catch (const std::system_error&) {  // no thread to be had: walked here
      std::promise<std::string> now;
      now.set_value(WhyStreamNotContinuable(m, bytes));
      walk = now.get_future();
    }
    walks.emplace_back(&m, std::move(walk));
  }
  auto walkRefusal = [&walks, &name, err] {
    bool refused = false;
    for (auto& [m, walk] : walks) {
      const std::string why = walk.valid() ? walk.get() : "";
      if (!why.empty() && !refused) {
        *err = name + ": " + OneLine(m->name) + ": cannot be appended to: " + why;
        refused = true;
      }
    }
    return refused;
  };
  std::vector<Source> added;
  bool large = false;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!matched[i]) added.push_back(sources[i]);
    if (sources[i].size >= kPiecesFrom) large = true;
  }
  std::unique_ptr<DeflatePool> pool;
  if (int threads = PackingThreads(); large && threads > 1) {
    pool = std::make_unique<DeflatePool>(threads);
  }

  platform::TempFiles temp;
  size_t index = 0;
  std::FILE* file = nullptr;
  if (!temp.Open(target.parent_path().string(), "." + target.filename().string() + ".pkzip-",
                 &reason) ||
      (file = temp.Create(&index, &reason)) == nullptr) {
    if (walkRefusal()) return AppendOutcome::kRefused;
    *err = name + ": cannot create a temporary file: " + reason;
    return AppendOutcome::kFailed;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(file, std::fclose);
  Output output(out.get());
  bool refused = false;
  const bool written = WriteAppended(mapping.Data(), old, old.members, added, onto, pool.get(),
                                     &output, &refused, err);
  // A walk's refusal comes first: what was written went onto its stream.
  if (walkRefusal()) return AppendOutcome::kRefused;
  if (!written) {
    if (refused) *err = name + ": cannot be appended to: " + *err;
    return refused ? AppendOutcome::kRefused : AppendOutcome::kFailed;
  }
  errno = 0;
  const bool finished = output.Finish();
  const int writeErrno = output.Errno();
  if (std::fclose(out.release()) != 0 || !finished) {
    const int code = writeErrno != 0 ? writeErrno : errno;
    *err = name + ": cannot write: " + (code != 0 ? ErrnoText(code) : std::string("write error"));
    return AppendOutcome::kFailed;
  }
  const std::string tempPath = temp.Path(index);
  if (!platform::SyncToDisk(tempPath)) {
    *err = name + ": cannot write: " + ErrnoText(errno);
    return AppendOutcome::kFailed;
  }
  fs::rename(tempPath, target, ec);
  if (ec) {
    *err = name + ": cannot replace: " + ec.message();
    return AppendOutcome::kFailed;
  }
  temp.RemoveAll();
  if (!platform::SyncToDisk(target.parent_path().string())) {
    *err = name + ": cannot sync its directory: " + ErrnoText(errno);
    return AppendOutcome::kFailed;
  }
  return AppendOutcome::kAppended;
}

}  // namespace velk::archiver
