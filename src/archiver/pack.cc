// pkzip's packing: the new archive is written beside the old one and
// renamed over it, so the old archive stays whole until the new one is.
#include "archiver/pack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "archiver/archive_io.h"
#include "platform/dos_path.h"
#include "platform/file_sync.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;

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
  if (archive_read_open_filename(reader.get(), oldPath.c_str(), kIoBlockSize) != ARCHIVE_OK) {
    *err = name + ": cannot read the existing archive: " + ArchiveText(reader.get());
    return false;
  }
  std::vector<char> buffer(kIoBlockSize);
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

}  // namespace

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
    std::vector<char> buffer(kIoBlockSize);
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

}  // namespace velk::archiver
