// pkzip and pkunzip on libarchive: atomic replacement of the archive on
// packing, base names only and nothing outside the target on extraction.
#include "archiver/zip_pack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "platform/dos_path.h"
#include "platform/file_sync.h"
#include "platform/real_disk.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlockSize = 64 * 1024;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

ArchivePtr NewReader() { return ArchivePtr(archive_read_new(), archive_read_free); }
ArchivePtr NewWriter() { return ArchivePtr(archive_write_new(), archive_write_free); }

std::string ErrnoText(int code) { return std::generic_category().message(code); }

std::string ArchiveText(archive* a) {
  const char* s = archive_error_string(a);
  return (s != nullptr && *s != '\0') ? std::string(s) : std::string("unknown error");
}

// A file this run created; removed again unless Keep() was called.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }

  // Creates a new file with a random name in `dir`. The exclusive create
  // never opens an existing file and never follows a link planted there.
  bool Create(const fs::path& dir, const std::string& stem, std::string* reason) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      fs::path candidate = dir / (stem + suffix + ".tmp");
      errno = 0;
      std::FILE* f = std::fopen(candidate.c_str(), "wbx");
      if (f != nullptr) {
        file_ = f;
        path_ = candidate;
        return true;
      }
      if (errno != EEXIST) {
        *reason = ErrnoText(errno);
        return false;
      }
    }
    *reason = "no free temporary name";
    return false;
  }

  // Closes the stream; false when buffered data could not be written.
  bool Close(std::string* reason) {
    std::FILE* f = file_;
    file_ = nullptr;
    if (f == nullptr) return true;
    errno = 0;
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed) {
      *reason = errno != 0 ? ErrnoText(errno) : std::string("write error");
      return false;
    }
    return true;
  }

  void Keep() { path_.clear(); }
  std::FILE* file() const { return file_; }
  const fs::path& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  fs::path path_;
};

struct PackFile {
  std::string name;
  fs::path path;
};

// The regular files directly inside `dir`, in byte order of their names,
// leaving out the archive.
bool ListFilesToPack(const fs::path& dir, const fs::path& archivePath, bool archiveExists,
                     std::vector<PackFile>* files, std::string* err) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    *err = dir.string() + ": cannot list: " + ec.message();
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code statEc;
    if (!fs::is_regular_file(entry.status(statEc)) || statEc) continue;
    if (entry.path() == archivePath) continue;
    if (archiveExists) {
      std::error_code eqEc;
      if (fs::equivalent(entry.path(), archivePath, eqEc)) continue;
    }
    files->push_back(PackFile{entry.path().filename().string(), entry.path()});
  }
  if (ec) {
    *err = dir.string() + ": cannot list: " + ec.message();
    return false;
  }
  std::sort(files->begin(), files->end(),
            [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
  return true;
}

bool ReplacedByNewFile(std::string_view member, const std::vector<PackFile>& files) {
  return std::any_of(files.begin(), files.end(), [member](const PackFile& f) {
    return platform::DosNameEquals(member, f.name);
  });
}

// Copies the members of the old archive that no packed file replaces.
bool CopyKeptMembers(const fs::path& oldPath, const std::vector<PackFile>& files, archive* writer,
                     std::string* err) {
  const std::string name = oldPath.string();
  ArchivePtr reader = NewReader();
  // Only what pkzip itself writes is merged; a zero-length file is an empty
  // archive.
  archive_read_support_format_zip(reader.get());
  archive_read_support_format_empty(reader.get());
  if (archive_read_open_filename(reader.get(), oldPath.c_str(), kBlockSize) != ARCHIVE_OK) {
    *err = name + ": cannot read the existing archive: " + ArchiveText(reader.get());
    return false;
  }
  std::vector<char> buffer(kBlockSize);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      *err = name + ": damaged archive: " + ArchiveText(reader.get());
      return false;
    }
    const char* member = archive_entry_pathname(entry);
    if (member == nullptr) {
      *err = name + ": damaged archive: a member without a name";
      return false;
    }
    if (ReplacedByNewFile(member, files)) continue;
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
      *err = name + ": " + member + ": " + ArchiveText(writer);
      return false;
    }
    for (;;) {
      la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (n < 0) {
        *err = name + ": " + member + ": " + ArchiveText(reader.get());
        return false;
      }
      if (n == 0) break;
      if (archive_write_data(writer, buffer.data(), static_cast<size_t>(n)) != n) {
        *err = name + ": " + member + ": " + ArchiveText(writer);
        return false;
      }
    }
  }
  return true;
}

std::optional<time_t> ModifiedTime(const fs::path& path) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          fs::file_time_type::clock::to_sys(t)));
}

bool AddFile(const PackFile& file, archive* writer, std::vector<char>* buffer, std::string* err) {
  std::error_code ec;
  uintmax_t size = fs::file_size(file.path, ec);
  if (ec) {
    *err = file.name + ": cannot read: " + ec.message();
    return false;
  }
  fs::perms perms = fs::status(file.path, ec).permissions();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.path.c_str(), "rb"),
                                                     std::fclose);
  if (!in) {
    *err = file.name + ": cannot read: " + ErrnoText(errno);
    return false;
  }
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                 archive_entry_free);
  archive_entry_copy_pathname(entry.get(), file.name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), ec ? 0644 : static_cast<unsigned>(perms) & 0777);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  if (std::optional<time_t> mtime = ModifiedTime(file.path)) {
    archive_entry_set_mtime(entry.get(), *mtime, 0);
  }
  if (archive_write_header(writer, entry.get()) < ARCHIVE_WARN) {
    *err = file.name + ": " + ArchiveText(writer);
    return false;
  }
  uintmax_t copied = 0;
  for (;;) {
    size_t n = std::fread(buffer->data(), 1, buffer->size(), in.get());
    if (n == 0) break;
    // A file that grows while it is read would be cut off silently.
    if (copied + n > size) {
      *err = file.name + ": changed while being packed";
      return false;
    }
    if (archive_write_data(writer, buffer->data(), n) != static_cast<la_ssize_t>(n)) {
      *err = file.name + ": " + ArchiveText(writer);
      return false;
    }
    copied += n;
  }
  if (std::ferror(in.get()) != 0) {
    *err = file.name + ": cannot read: " + ErrnoText(errno);
    return false;
  }
  if (copied != size) {
    *err = file.name + ": changed while being packed";
    return false;
  }
  return true;
}

// The name to extract `base` under: an existing entry of the same name,
// exact first, then case-blind (the first in byte order), else `base` itself.
std::string TargetName(const std::string& base, const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), base) != names.end()) return base;
  const std::string* best = nullptr;
  for (const std::string& n : names) {
    if (platform::DosNameEquals(n, base) && (best == nullptr || n < *best)) best = &n;
  }
  return best != nullptr ? *best : base;
}

bool ExtractMember(archive* reader, const std::string& member, const fs::path& dir,
                   const std::string& target, archive_entry* entry, std::vector<char>* buffer,
                   std::string* err) {
  TempFile temp;
  std::string reason;
  if (!temp.Create(dir, ".pkunzip-", &reason)) {
    *err = member + ": cannot create a temporary file: " + reason;
    return false;
  }
  for (;;) {
    la_ssize_t n = archive_read_data(reader, buffer->data(), buffer->size());
    if (n < 0) {
      *err = member + ": " + ArchiveText(reader);
      return false;
    }
    if (n == 0) break;
    if (std::fwrite(buffer->data(), 1, static_cast<size_t>(n), temp.file()) !=
        static_cast<size_t>(n)) {
      *err = target + ": cannot write: " + ErrnoText(errno);
      return false;
    }
  }
  if (!temp.Close(&reason)) {
    *err = target + ": cannot write: " + reason;
    return false;
  }
  std::error_code ec;
  if (archive_entry_mtime_is_set(entry)) {
    auto sys = std::chrono::system_clock::from_time_t(archive_entry_mtime(entry));
    // The date is a courtesy; the file is complete without it.
    fs::last_write_time(temp.path(), fs::file_time_type::clock::from_sys(sys), ec);
  }
  // rename replaces a link in the way instead of writing through it.
  fs::rename(temp.path(), dir / target, ec);
  if (ec) {
    *err = target + ": cannot write: " + ec.message();
    return false;
  }
  temp.Keep();
  return true;
}

// Every reader format libarchive has except mtree: an mtree "archive" is a
// list of files on this machine, and reading it opens them, so an untrusted
// packet could copy local files out or block on a device.
void SupportPacketFormats(archive* reader) {
  // A format this libarchive was built without just reports a warning.
  archive_read_support_format_7zip(reader);
  archive_read_support_format_ar(reader);
  archive_read_support_format_cab(reader);
  archive_read_support_format_cpio(reader);
  archive_read_support_format_empty(reader);
  archive_read_support_format_iso9660(reader);
  archive_read_support_format_lha(reader);
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_warc(reader);
  archive_read_support_format_xar(reader);
  archive_read_support_format_zip(reader);
  archive_read_support_filter_all(reader);
}

// Member names come from untrusted archives: control bytes would break the
// one-line message or reach the terminal raw.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

std::string MemberBaseName(std::string_view memberPath) {
  size_t cut = memberPath.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? memberPath : memberPath.substr(cut + 1);
  if (base.size() >= 2 && base[1] == ':' &&
      ((base[0] >= 'a' && base[0] <= 'z') || (base[0] >= 'A' && base[0] <= 'Z'))) {
    base.remove_prefix(2);
  }
  if (base.empty() || base == "." || base == "..") return std::string();
  return std::string(base);
}

bool PackDirectory(const std::string& nativeDir, const std::string& archivePath, bool move,
                   std::string* err) {
  std::error_code ec;
  const fs::path dir = fs::absolute(nativeDir, ec);
  const fs::path target = fs::absolute(archivePath, ec).lexically_normal();
  const std::string name = archivePath;
  fs::file_status status = fs::status(target, ec);
  bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    *err = name + ": not a regular file";
    return false;
  }

  std::vector<PackFile> files;
  if (!ListFilesToPack(dir, target, exists, &files, err)) return false;
  if (files.empty()) {
    *err = name + ": no files to pack";
    return false;
  }

  TempFile temp;
  std::string reason;
  if (!temp.Create(target.parent_path(), "." + target.filename().string() + ".pkzip-", &reason)) {
    *err = name + ": cannot create a temporary file: " + reason;
    return false;
  }
  {
    ArchivePtr writer = NewWriter();
    archive_write_set_format_zip(writer.get());
    archive_write_zip_set_compression_deflate(writer.get());
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open_FILE(writer.get(), temp.file()) != ARCHIVE_OK) {
      *err = name + ": " + ArchiveText(writer.get());
      return false;
    }
    if (exists && !CopyKeptMembers(target, files, writer.get(), err)) return false;
    std::vector<char> buffer(kBlockSize);
    for (const PackFile& file : files) {
      if (!AddFile(file, writer.get(), &buffer, err)) return false;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
      *err = name + ": " + ArchiveText(writer.get());
      return false;
    }
  }
  if (!temp.Close(&reason)) {
    *err = name + ": cannot write: " + reason;
    return false;
  }
  if (!platform::SyncToDisk(temp.path().string())) {
    *err = name + ": cannot write: " + ErrnoText(errno);
    return false;
  }
  fs::rename(temp.path(), target, ec);
  if (ec) {
    *err = name + ": cannot replace: " + ec.message();
    return false;
  }
  temp.Keep();
  // Until the rename itself is durable, the packed files are the only copy.
  if (!platform::SyncToDisk(target.parent_path().string())) {
    *err = name + ": cannot sync its directory: " + ErrnoText(errno);
    return false;
  }
  if (move) {
    for (const PackFile& file : files) {
      // A file someone else removed meanwhile is gone as wanted.
      fs::remove(file.path, ec);
      if (ec) {
        *err = file.name + ": cannot delete: " + ec.message();
        return false;
      }
    }
  }
  return true;
}

bool ExtractArchive(const std::string& archivePath, const std::string& nativeDir,
                    std::string* err) {
  const std::string& name = archivePath;
  std::error_code ec;
  fs::file_status status = fs::status(archivePath, ec);
  if (!fs::exists(status)) {
    *err = name + ": " + (ec ? ec.message() : std::string("no such file"));
    return false;
  }
  if (!fs::is_regular_file(status)) {
    *err = name + ": not a regular file";
    return false;
  }
  const fs::path dir = fs::absolute(nativeDir, ec);
  std::optional<std::vector<std::string>> listed = platform::ListNativeDir(dir.string());
  if (!listed) {
    *err = dir.string() + ": cannot list";
    return false;
  }
  std::vector<std::string> names = std::move(*listed);

  ArchivePtr reader = NewReader();
  SupportPacketFormats(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), kBlockSize) != ARCHIVE_OK) {
    *err = name + ": " + ArchiveText(reader.get());
    return false;
  }
  std::vector<char> buffer(kBlockSize);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      *err = name + ": " + ArchiveText(reader.get());
      return false;
    }
    // Hard links carry no data of their own; links of every kind are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      continue;
    }
    const char* member = archive_entry_pathname(entry);
    if (member == nullptr) continue;
    std::string base = MemberBaseName(member);
    if (base.empty()) continue;
    std::string target = TargetName(base, names);
    if (!ExtractMember(reader.get(), member, dir, target, entry, &buffer, err)) {
      *err = name + ": " + *err;
      return false;
    }
    if (std::find(names.begin(), names.end(), target) == names.end()) names.push_back(target);
  }
  return true;
}

int RunPkzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine) {
  bool move = false;
  std::optional<std::string> archiveText;
  for (const std::string& a : args) {
    if (platform::DosNameEquals(a, "-m")) {
      move = true;
    } else if (a.size() > 1 && a[0] == '-') {
      *errLine = OneLine("pkzip: " + a + ": unknown option");
      return 2;
    } else if (archiveText) {
      *errLine = "pkzip: usage: pkzip [-m] ARCHIVE";
      return 2;
    } else {
      archiveText = a;
    }
  }
  if (!archiveText || archiveText->empty()) {
    *errLine = "pkzip: usage: pkzip [-m] ARCHIVE";
    return 2;
  }
  std::string native = platform::ResolveDosPath(*archiveText, cwd, platform::ListNativeDir);
  std::string err;
  if (!PackDirectory(cwd, native, move, &err)) {
    *errLine = OneLine("pkzip: " + err);
    return 1;
  }
  return 0;
}

int RunPkunzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine) {
  if (args.size() != 1 || args[0].empty()) {
    *errLine = "pkunzip: usage: pkunzip ARCHIVE";
    return 2;
  }
  std::string native = platform::ResolveDosPath(args[0], cwd, platform::ListNativeDir);
  std::string err;
  if (!ExtractArchive(native, cwd, &err)) {
    *errLine = OneLine("pkunzip: " + err);
    return 1;
  }
  return 0;
}

}  // namespace velk::archiver
