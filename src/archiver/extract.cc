// pkunzip's extraction: base names only, every member under a temporary
// name until the whole archive has been read, nothing outside the target
// directory, and bounds on what a small packet may unpack to.
#include "archiver/extract.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archiver/archive_io.h"
#include "archiver/zip_index.h"
#include "platform/dos_path.h"
#include "platform/mapped_file.h"
#include "platform/real_disk.h"
#include "platform/temp_files.h"
#include "platform/utf8_ctype.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;

// A member's time in seconds within what both the file system (ext4 keeps
// 1901 to 2446) and the 64-bit nanosecond clock (to 2262) take: a header
// may carry any 64-bit value, which the conversion would overflow.
int64_t ClampedMemberTime(int64_t seconds) {
  constexpr int64_t kEarliest = -(int64_t{1} << 31);
  constexpr int64_t kLatest =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count() - 1;
  return std::clamp(seconds, kEarliest, kLatest);
}

// The smallest ZIP local file header; a legitimate entry's header starts no
// earlier than the end of the data before it.
constexpr int64_t kZipLocalHeaderBytes = 30;

// "2 GiB" for the limits as set, the byte count for others.
std::string SizeText(uint64_t bytes) {
  if (bytes != 0 && bytes % (uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes != 0 && bytes % (uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

// The names in the target directory, for the name a member replaces: an
// existing entry of the same name, exact first, then case-blind (the first
// in byte order), else the member's own name. Each lookup is a hash lookup,
// so an archive of many members takes time linear in their number.
class DirNames {
 public:
  explicit DirNames(const std::vector<std::string>& names) {
    for (const std::string& n : names) Add(n);
  }

  std::string Target(const std::string& base) const {
    if (exact_.count(base) != 0) return base;
    auto it = smallest_.find(platform::DosUpperCase(base));
    return it != smallest_.end() ? it->second : base;
  }

  void Add(const std::string& name) {
    if (!exact_.insert(name).second) return;
    auto [it, added] = smallest_.emplace(platform::DosUpperCase(name), name);
    if (!added && name < it->second) it->second = name;
  }

 private:
  std::unordered_set<std::string> exact_;
  std::unordered_map<std::string, std::string> smallest_;  // by the upper-cased name
};

// Every reader format libarchive has except mtree: an mtree "archive" is a
// list of files on this machine, and reading it opens them, so an untrusted
// packet could copy local files out or block on a device.
void SupportPacketFormats(const Libarchive& la, archive* reader) {
  // A format this libarchive was built without just reports a warning.
  la.archive_read_support_format_7zip(reader);
  la.archive_read_support_format_ar(reader);
  la.archive_read_support_format_cab(reader);
  la.archive_read_support_format_cpio(reader);
  la.archive_read_support_format_empty(reader);
  la.archive_read_support_format_iso9660(reader);
  la.archive_read_support_format_lha(reader);
  la.archive_read_support_format_rar(reader);
  la.archive_read_support_format_rar5(reader);
  la.archive_read_support_format_tar(reader);
  la.archive_read_support_format_warc(reader);
  la.archive_read_support_format_xar(reader);
  la.archive_read_support_format_zip(reader);
}

// Only the compression filters libarchive runs in this process. The others
// (lrzip and grzip always, lzop, and any whose library this libarchive lacks)
// start an outside program found on PATH, picked by the packet's first bytes.
// libarchive says which by answering a warning instead of ARCHIVE_OK, so each
// is tried on a reader of its own first.
void SupportInProcessFilters(const Libarchive& la, archive* reader) {
  using Support = int (*)(archive*);
  for (Support support :
       {la.archive_read_support_filter_bzip2, la.archive_read_support_filter_compress,
        la.archive_read_support_filter_grzip, la.archive_read_support_filter_gzip,
        la.archive_read_support_filter_lrzip, la.archive_read_support_filter_lz4,
        la.archive_read_support_filter_lzip, la.archive_read_support_filter_lzma,
        la.archive_read_support_filter_lzop, la.archive_read_support_filter_rpm,
        la.archive_read_support_filter_uu, la.archive_read_support_filter_xz,
        la.archive_read_support_filter_zstd}) {
    ArchivePtr probe = NewReader(la);
    if (support(probe.get()) == ARCHIVE_OK) support(reader);
  }
}

// The bytes a raw deflate stream inflates to, counted up to `most` + 1.
uint64_t InflatedBytes(const unsigned char* in, uint64_t size, uint64_t most) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return 0;
  std::vector<unsigned char> buffer(kIoBlockSize);
  uint64_t count = 0;
  int rc = Z_OK;
  uint64_t left = size;
  s.next_in = const_cast<unsigned char*>(in);
  while (rc == Z_OK && count <= most) {
    if (s.avail_in == 0) {
      const uInt take = static_cast<uInt>(std::min<uint64_t>(left, 1u << 30));
      if (take == 0) break;
      s.avail_in = take;
      left -= take;
    }
    s.next_out = buffer.data();
    s.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&s, Z_NO_FLUSH);
    count += buffer.size() - s.avail_out;
  }
  inflateEnd(&s);
  return count;
}

using DecompressorPtr =
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>;

// What reading a plain ZIP archive itself came to: the archive taken or
// refused, or left for libarchive to read (a damaged member's data, whose
// error libarchive words).
enum class OwnRead { kTaken, kRefused, kLeft };

// One archive's extraction: the members go to temporary files first and are
// renamed into place by Finish.
class Extraction {
 public:
  Extraction(std::string name, std::string path, fs::path dir,
             const std::vector<std::string>& names, const ExtractLimits& limits, size_t bufferSize)
      : name_(std::move(name)),
        path_(std::move(path)),
        dir_(std::move(dir)),
        names_(names),
        limits_(limits),
        buffer_(bufferSize) {}

  // Reads the archive without libarchive when it is a plain ZIP archive
  // (see ListPlainZip); kLeft, with nothing written, otherwise.
  OwnRead RunOwn(std::string* err) {
    std::string reason;
    if (!mapping_.Open(path_, &reason)) return OwnRead::kLeft;
    indexed_ = true;
    std::optional<std::vector<ZipEntry>> entries = ListPlainZip(mapping_.Data(), mapping_.Size());
    if (!entries) return OwnRead::kLeft;
    if (!OpenTemps(err)) return OwnRead::kRefused;
    for (const ZipEntry& e : *entries) {
      if (++members_ > limits_.members) {
        *err = name_ + ": more than " + std::to_string(limits_.members) + " members";
        return OwnRead::kRefused;
      }
      if (e.directory) continue;
      std::string base = MemberBaseName(e.name);
      if (base.empty()) continue;
      if (e.data.size > limits_.memberBytes) {
        *err = name_ + ": " + e.name + ": larger than " + SizeText(limits_.memberBytes);
        return OwnRead::kRefused;
      }
      std::string target = names_.Target(base);
      size_t index = 0;
      if (e.data.method == 0) {
        OwnRead stored = WriteStored(e, target, &index, err);
        if (stored != OwnRead::kTaken) return stored;
      } else if (!WriteInflated(e.data, e.dataAt, e.name, target, &index, err)) {
        return OwnRead::kRefused;
      }
      SetTime(e.mtime, index);
      Plan(target, index);
    }
    return OwnRead::kTaken;
  }

  bool Run(const Libarchive& la, archive* reader, std::string* err) {
    if (!OpenTemps(err)) return false;
    for (;;) {
      archive_entry* entry = nullptr;
      int rc = la.archive_read_next_header(reader, &entry);
      if (rc == ARCHIVE_EOF) return true;
      if (rc < ARCHIVE_WARN) {
        *err = name_ + ": " + ArchiveText(la, reader);
        return false;
      }
      if (++members_ > limits_.members) {
        *err = name_ + ": more than " + std::to_string(limits_.members) + " members";
        return false;
      }
      if (!Member(la, reader, entry, err)) return false;
    }
  }

  // Renames every extracted member into place, in archive order.
  bool Finish(std::string* err) {
    for (const Planned& p : plan_) {
      std::error_code ec;
      // rename replaces a link in the way instead of writing through it.
      fs::rename(temps_.Path(p.index), dir_ / p.target, ec);
      if (ec) {
        *err = name_ + ": " + p.target + ": cannot write: " + ec.message();
        return false;
      }
    }
    temps_.RemoveAll();
    return true;
  }

 private:
  struct Planned {
    std::string target;
    size_t index;  // of its temporary file
  };

  bool OpenTemps(std::string* err) {
    std::string reason;
    if (!temps_.Open(dir_.string(), ".pkunzip-", &reason)) {
      *err = name_ + ": cannot create a temporary file: " + reason;
      return false;
    }
    return true;
  }

  bool Member(const Libarchive& la, archive* reader, archive_entry* entry, std::string* err) {
    // A ZIP archive's directory may point several entries into the same
    // bytes, so that a small packet inflates to many large files. Entries are
    // read in the order of their offsets; each one's header must start
    // behind the data already read.
    bool zip = (la.archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    const char* member = la.archive_entry_pathname(entry);
    std::string label =
        member != nullptr ? std::string(member) : "member " + std::to_string(members_);
    if (zip) {
      int64_t position = la.archive_filter_bytes(reader, 0);
      // The header's start as the central directory gives it; where it
      // gives none, at least the header's fixed part lies before the data.
      const ZipMemberData* indexed = Indexed(position);
      int64_t header = indexed != nullptr ? static_cast<int64_t>(indexed->localHeader)
                                          : position - kZipLocalHeaderBytes;
      if (header < dataEnd_) {
        *err = name_ + ": " + label + ": its data overlaps another member's";
        return false;
      }
      dataEnd_ = position;
    }
    // Hard links carry no data of their own; links of every kind are skipped.
    if (la.archive_entry_filetype(entry) != AE_IFREG ||
        la.archive_entry_hardlink(entry) != nullptr) {
      return true;
    }
    if (member == nullptr) {
      *err = name_ + ": " + label + ": " + ArchiveText(la, reader);
      return false;
    }
    std::string base = MemberBaseName(member);
    if (base.empty()) return true;
    if (la.archive_entry_size_is_set(entry) && la.archive_entry_size(entry) >= 0 &&
        static_cast<uint64_t>(la.archive_entry_size(entry)) > limits_.memberBytes) {
      *err = name_ + ": " + label + ": larger than " + SizeText(limits_.memberBytes);
      return false;
    }
    std::string target = names_.Target(base);
    size_t index = 0;
    const ZipMemberData* inPlace = zip ? PlainDeflate(dataEnd_) : nullptr;
    if (inPlace != nullptr) {
      if (!WriteInflated(*inPlace, static_cast<uint64_t>(dataEnd_), label, target, &index, err)) {
        return false;
      }
      // libarchive skips the data when it reads the next header.
      dataEnd_ += static_cast<int64_t>(inPlace->compressedSize);
    } else {
      if (!WriteMember(la, reader, label, target, &index, err)) return false;
      if (zip) dataEnd_ = la.archive_filter_bytes(reader, 0);
    }
    if (la.archive_entry_mtime_is_set(entry)) SetTime(la.archive_entry_mtime(entry), index);
    Plan(target, index);
    return true;
  }

  // The member in temporary file `index` is to become `target`.
  void Plan(const std::string& target, size_t index) {
    auto [it, added] = planned_.emplace(target, plan_.size());
    if (added) {
      plan_.push_back(Planned{target, index});
    } else {
      // A later member of the same name wins, as it would on the disk.
      temps_.Remove(plan_[it->second].index);
      plan_[it->second].index = index;
    }
    names_.Add(target);
  }

  // The ZIP member whose data starts at `at`, when it is plain deflate
  // that libdeflate inflates in place from the mapped archive, several
  // times as fast as libarchive's inflate; null for every other member and
  // format, and where the archive cannot be mapped.
  const ZipMemberData* PlainDeflate(int64_t at) {
    const ZipMemberData* m = Indexed(at);
    return m != nullptr && IsPlainDeflate(*m) ? m : nullptr;
  }

  // The ZIP member whose data starts at `at`, as the central directory of
  // the mapped archive has it; null where it has none or cannot be mapped.
  const ZipMemberData* Indexed(int64_t at) {
    if (!indexed_) {
      indexed_ = true;
      std::string reason;
      if (!mapping_.Open(path_, &reason)) return nullptr;
    }
    if (!zipIndexed_) {
      zipIndexed_ = true;
      zipIndex_ = IndexZip(mapping_.Data(), mapping_.Size());
    }
    auto it = zipIndex_.find(static_cast<uint64_t>(at));
    return it == zipIndex_.end() ? nullptr : &it->second;
  }

  // A stored member, its size already checked against its bound: copied
  // from the mapped archive and its CRC checked. A CRC that does not match
  // leaves the archive to libarchive, which says so in its words.
  OwnRead WriteStored(const ZipEntry& e, const std::string& target, size_t* index,
                      std::string* err) {
    total_ += e.data.size;
    if (total_ > limits_.totalBytes) {
      *err = name_ + ": more than " + SizeText(limits_.totalBytes) + " in all";
      return OwnRead::kRefused;
    }
    const unsigned char* data = mapping_.Data() + e.dataAt;
    const size_t size = static_cast<size_t>(e.data.size);
    if (libdeflate_crc32(0, data, size) != e.data.crc) return OwnRead::kLeft;
    std::string reason;
    std::FILE* file = temps_.Create(index, &reason);
    if (file == nullptr) {
      *err = name_ + ": " + e.name + ": cannot create a temporary file: " + reason;
      return OwnRead::kRefused;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(file, std::fclose);
    errno = 0;
    bool failed = std::fwrite(data, 1, size, out.get()) != size;
    if (std::fclose(out.release()) != 0 || failed) {
      *err = name_ + ": " + target +
             ": cannot write: " + (errno != 0 ? ErrnoText(errno) : std::string("write error"));
      return OwnRead::kRefused;
    }
    return OwnRead::kTaken;
  }

  // Inflates a plain deflate member whose data starts at `at` straight
  // into its temporary file, mapped; its sizes are checked against the
  // bounds first and against its data as it inflates.
  bool WriteInflated(const ZipMemberData& m, uint64_t at, const std::string& label,
                     const std::string& target, size_t* index, std::string* err) {
    if (m.size > limits_.memberBytes) {
      *err = name_ + ": " + label + ": larger than " + SizeText(limits_.memberBytes);
      return false;
    }
    total_ += m.size;
    if (total_ > limits_.totalBytes) {
      *err = name_ + ": more than " + SizeText(limits_.totalBytes) + " in all";
      return false;
    }
    std::string reason;
    std::FILE* file = temps_.Create(index, &reason);
    if (file == nullptr) {
      *err = name_ + ": " + label + ": cannot create a temporary file: " + reason;
      return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(file, std::fclose);
    platform::WriteMapping mapped;
    if (!mapped.Open(temps_.Path(*index), static_cast<size_t>(m.size), &reason)) {
      *err = name_ + ": " + target + ": cannot write: " + reason;
      return false;
    }
    if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
    if (!decompressor_) {
      *err = name_ + ": " + label + ": out of memory";
      return false;
    }
    const unsigned char* data = mapping_.Data() + at;
    std::string wrong = InflateZipMember(decompressor_.get(), data, m, mapped.Data());
    mapped.Close();
    if (wrong == kHoldsMore &&
        InflatedBytes(data, m.compressedSize, limits_.memberBytes) > limits_.memberBytes) {
      // As large a member as any other that inflates past the bound.
      wrong = "larger than " + SizeText(limits_.memberBytes);
    }
    if (!wrong.empty()) {
      *err = name_ + ": " + label + ": " + wrong;
      return false;
    }
    if (std::fclose(out.release()) != 0) {
      *err = name_ + ": " + target + ": cannot write: " + ErrnoText(errno);
      return false;
    }
    return true;
  }

  bool WriteMember(const Libarchive& la, archive* reader, const std::string& label,
                   const std::string& target, size_t* index, std::string* err) {
    std::string reason;
    std::FILE* file = temps_.Create(index, &reason);
    if (file == nullptr) {
      *err = name_ + ": " + label + ": cannot create a temporary file: " + reason;
      return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(file, std::fclose);
    uint64_t written = 0;
    for (;;) {
      la_ssize_t n = la.archive_read_data(reader, buffer_.data(), buffer_.size());
      if (n < 0) {
        *err = name_ + ": " + label + ": " + ArchiveText(la, reader);
        return false;
      }
      if (n == 0) break;
      // Counted before the bytes are written: what a member declares of its
      // size is not to be trusted.
      written += static_cast<uint64_t>(n);
      total_ += static_cast<uint64_t>(n);
      if (written > limits_.memberBytes) {
        *err = name_ + ": " + label + ": larger than " + SizeText(limits_.memberBytes);
        return false;
      }
      if (total_ > limits_.totalBytes) {
        *err = name_ + ": more than " + SizeText(limits_.totalBytes) + " in all";
        return false;
      }
      if (std::fwrite(buffer_.data(), 1, static_cast<size_t>(n), out.get()) !=
          static_cast<size_t>(n)) {
        *err = name_ + ": " + target + ": cannot write: " + ErrnoText(errno);
        return false;
      }
    }
    errno = 0;
    bool failed = std::ferror(out.get()) != 0;
    if (std::fclose(out.release()) != 0 || failed) {
      *err = name_ + ": " + target +
             ": cannot write: " + (errno != 0 ? ErrnoText(errno) : std::string("write error"));
      return false;
    }
    return true;
  }

  void SetTime(int64_t seconds, size_t index) {
    auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::sys_seconds(std::chrono::seconds(ClampedMemberTime(seconds))));
    std::error_code ec;
    // The date is a courtesy; the file is complete without it.
    fs::last_write_time(temps_.Path(index), fs::file_time_type::clock::from_sys(sys), ec);
  }

  std::string name_;
  std::string path_;
  fs::path dir_;
  DirNames names_;
  ExtractLimits limits_;
  platform::TempFiles temps_;
  std::vector<Planned> plan_;
  std::unordered_map<std::string, size_t> planned_;  // target name to its place in plan_
  std::vector<char> buffer_;
  uint64_t members_ = 0;
  uint64_t total_ = 0;
  int64_t dataEnd_ = 0;
  // ZIP only: the archive mapped, its plain members by their data's offset.
  bool indexed_ = false;
  bool zipIndexed_ = false;
  platform::ReadMapping mapping_;
  std::unordered_map<uint64_t, ZipMemberData> zipIndex_;
  DecompressorPtr decompressor_{nullptr, libdeflate_free_decompressor};
};

// The buffers' size: a packet of one message is a few kilobytes, and its
// buffers need be no larger (a member that inflates past them is read in
// more steps).
size_t BufferSizeFor(const std::string& archivePath) {
  std::error_code ec;
  const uint64_t archiveSize = fs::file_size(archivePath, ec);
  if (ec) return kIoBlockSize;
  return static_cast<size_t>(
      std::clamp<uint64_t>((archiveSize + 4095) & ~uint64_t{4095}, 4096, kIoBlockSize));
}

// The checks every extraction starts with: the archive a regular file and
// the target directory listed.
std::optional<std::vector<std::string>> Prepare(const std::string& archivePath,
                                                const std::string& nativeDir, fs::path* dir,
                                                std::string* err) {
  const std::string& name = archivePath;
  std::error_code ec;
  fs::file_status status = fs::status(archivePath, ec);
  if (!fs::exists(status)) {
    *err = name + ": " + (ec ? ec.message() : std::string("no such file"));
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) {
    *err = name + ": not a regular file";
    return std::nullopt;
  }
  *dir = fs::absolute(nativeDir, ec);
  std::optional<std::vector<std::string>> listed = platform::ListNativeDir(dir->string());
  if (!listed) *err = dir->string() + ": cannot list";
  return listed;
}

bool ExtractThroughLibarchive(const std::string& archivePath, const fs::path& dir,
                              const std::vector<std::string>& listed, std::string* err,
                              const ExtractLimits& limits) {
  const std::string& name = archivePath;
  const Libarchive* la = LoadLibarchive(err);
  if (la == nullptr) {
    *err = name + ": " + *err;
    return false;
  }
  // UTF-8 names (flagged so in ZIP, the rule in pax and 7z) are kept as
  // they are; other names are taken byte for byte, as before.
  platform::ScopedUtf8Ctype utf8;
  ArchivePtr reader = NewReader(*la);
  SupportPacketFormats(*la, reader.get());
  SupportInProcessFilters(*la, reader.get());
  const size_t bufferSize = BufferSizeFor(archivePath);
  if (la->archive_read_open_filename(reader.get(), archivePath.c_str(), bufferSize) != ARCHIVE_OK) {
    *err = name + ": " + ArchiveText(*la, reader.get());
    return false;
  }
  Extraction extraction(name, archivePath, dir, listed, limits, bufferSize);
  return extraction.Run(*la, reader.get(), err) && extraction.Finish(err);
}

}  // namespace

bool ExtractArchive(const std::string& archivePath, const std::string& nativeDir, std::string* err,
                    const ExtractLimits& limits) {
  fs::path dir;
  std::optional<std::vector<std::string>> listed = Prepare(archivePath, nativeDir, &dir, err);
  if (!listed) return false;
  {
    // Its temporary files are gone before libarchive reads the archive anew.
    Extraction own(archivePath, archivePath, dir, *listed, limits, 0);
    switch (own.RunOwn(err)) {
      case OwnRead::kTaken:
        return own.Finish(err);
      case OwnRead::kRefused:
        return false;
      case OwnRead::kLeft:
        break;
    }
  }
  return ExtractThroughLibarchive(archivePath, dir, *listed, err, limits);
}

bool ExtractArchiveWithLibarchive(const std::string& archivePath, const std::string& nativeDir,
                                  std::string* err, const ExtractLimits& limits) {
  fs::path dir;
  std::optional<std::vector<std::string>> listed = Prepare(archivePath, nativeDir, &dir, err);
  return listed && ExtractThroughLibarchive(archivePath, dir, *listed, err, limits);
}

}  // namespace velk::archiver
