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
#include <unordered_set>
#include <utility>
#include <vector>

#include "archiver/archive_io.h"
#include "archiver/extract.h"
#include "platform/file_sync.h"
#include "platform/temp_files.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;

// A null `notes` drops the line; notes report what was left out and never change the result.
void Note(std::vector<std::string>* notes, std::string line) {
  if (notes != nullptr) notes->push_back(std::move(line));
}

// `name` is what the archive stores and what old members are compared with; `path` is what gets
// opened and, after a move, deleted.
struct PackFile {
  std::string name;
  fs::path path;
};

// The regular files directly inside `dir`, in byte order of their names,
// leaving out the archive. A link is left out with a note: what it points
// to is not this directory's to pack.
bool ListFilesToPack(const fs::path& dir, const fs::path& archivePath, bool archiveExists,
                     std::vector<PackFile>* files, std::vector<std::string>* notes,
                     std::string* err) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    *err = dir.string() + ": cannot list: " + ec.message();
    return false;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // directory were finished. The check of `ec` after the loop tells the two apart; without it a
  // partial list would pass as complete.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code statEc;
    // symlink_status looks at the entry itself. Plain status would follow a link and report its
    // target, and the link test below would never match.
    fs::file_status status = entry.symlink_status(statEc);
    if (statEc) continue;
    if (fs::is_symlink(status)) {
      Note(notes, entry.path().filename().string() + ": a link, left out");
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    if (entry.path() == archivePath) continue;
    // Catches the archive when its path is spelled differently, for instance when the directory is
    // reached through a link, or when the entry is another hard link to it. With no archive yet
    // there is nothing to compare.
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
  // Directory order is arbitrary; sorting makes the member order depend on the names alone.
  std::sort(files->begin(), files->end(),
            [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
  return true;
}

// Copies the members of the old archive that no packed file replaces (by
// name, case-blind). Only regular files under a plain name are kept: a link,
// a directory, a name with a path or one that cannot be read would go on
// into every later packet and to whoever unpacks it.
bool CopyKeptMembers(const fs::path& oldPath, const std::vector<PackFile>& files, archive* writer,
                     std::vector<std::string>* notes, std::string* err) {
  const std::string name = oldPath.string();
  std::unordered_set<std::string> replaced;
  // Both sides go through FoldCase, here and at the lookup below, so a packed "HOST.MSG" replaces
  // an old "host.msg".
  for (const PackFile& f : files) replaced.insert(FoldCase(f.name));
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
    // libarchive's codes fall as they get worse: a warning still delivers a usable entry and
    // passes, while ARCHIVE_FAILED and ARCHIVE_FATAL lie below it and end the copy.
    if (rc < ARCHIVE_WARN) {
      *err = name + ": damaged archive: " + ArchiveText(reader.get());
      return false;
    }
    const char* member = archive_entry_pathname(entry);
    if (member == nullptr) {
      Note(notes, name + ": a member whose name cannot be read, left out");
      continue;
    }
    // A plain name comes back from MemberBaseName unchanged. "SUB/A.TXT" comes back as "A.TXT" and
    // ".." as an empty string, so both differ and are left out.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        MemberBaseName(member) != member) {
      Note(notes, name + ": " + member + ": not a plain file, left out");
      continue;
    }
    // The data of a skipped member needs no reading here: the next archive_read_next_header call
    // passes over it.
    if (replaced.count(FoldCase(member)) != 0) continue;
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

// The file clock may count from another epoch than time_t, so the time goes through the system
// clock. An unreadable time gives nullopt, and AddFile then stores the member without one.
std::optional<time_t> ModifiedTime(const fs::path& path) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          fs::file_time_type::clock::to_sys(t)));
}

// Appends one file as a member. The header, which goes out before the data, declares the size
// measured at the start, so the copy must come to exactly that many bytes; a file that grows or
// shrinks meanwhile fails the whole packing.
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
  // `ec` still holds the outcome of the status call here, so no other call may reuse it in
  // between. Without known permissions 0644 is stored; otherwise the mask keeps the nine rwx bits
  // and drops set-user-ID, set-group-ID and sticky.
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
  // fread returns 0 both at the end of the file and on an error; ferror separates them.
  if (std::ferror(in.get()) != 0) {
    *err = file.name + ": cannot read: " + ErrnoText(errno);
    return false;
  }
  // The opposite case to growth: with 100 bytes declared and 60 left to read, the loop ends
  // normally with `copied` at 60.
  if (copied != size) {
    *err = file.name + ": changed while being packed";
    return false;
  }
  return true;
}

}  // namespace

bool PackDirectory(const std::string& nativeDir, const std::string& archivePath, bool move,
                   std::string* err, std::vector<std::string>* notes) {
  std::error_code ec;
  const fs::path dir = fs::absolute(nativeDir, ec);
  // Normalizing turns "/d/./A.ZIP" into "/d/A.ZIP", the form in which the listing of "/d" yields
  // it, so the archive is recognized by path.
  const fs::path target = fs::absolute(archivePath, ec).lexically_normal();
  const std::string name = archivePath;
  fs::file_status status = fs::status(target, ec);
  bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    *err = name + ": not a regular file";
    return false;
  }

  std::vector<PackFile> files;
  // Listed before the temporary file is created: that file may land in this same directory and
  // would otherwise be packed into itself.
  if (!ListFilesToPack(dir, target, exists, &files, notes, err)) return false;
  if (files.empty()) {
    *err = name + ": no files to pack";
    return false;
  }

  platform::TempFiles temp;
  std::string reason;
  size_t index = 0;
  std::FILE* file = nullptr;
  // The temporary file goes into the archive's own directory, so the rename stays within one file
  // system. For "HOST.REP" its name starts with ".HOST.REP.pkzip-".
  if (!temp.Open(target.parent_path().string(), "." + target.filename().string() + ".pkzip-",
                 &reason) ||
      (file = temp.Create(&index, &reason)) == nullptr) {
    *err = name + ": cannot create a temporary file: " + reason;
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(file, std::fclose);
  {
    // The writer writes through `out`, so this block ends its life before the stream is closed
    // below.
    ArchivePtr writer = NewWriter();
    archive_write_set_format_zip(writer.get());
    archive_write_zip_set_compression_deflate(writer.get());
    // A last block of one byte means no padding after the end of the ZIP data.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open_FILE(writer.get(), out.get()) != ARCHIVE_OK) {
      *err = name + ": " + ArchiveText(writer.get());
      return false;
    }
    if (exists && !CopyKeptMembers(target, files, writer.get(), notes, err)) return false;
    std::vector<char> buffer(kIoBlockSize);
    for (const PackFile& f : files) {
      if (!AddFile(f, writer.get(), &buffer, err)) return false;
    }
    // Closing writes the ZIP central directory. It is called explicitly because a failure while
    // the writer is merely being freed would go unnoticed.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
      *err = name + ": " + ArchiveText(writer.get());
      return false;
    }
  }
  // Cleared so that a stale errno is not reported as the cause. fclose flushes what is still
  // buffered, so a full disk may show up only there; release() keeps the deleter from closing the
  // stream twice.
  errno = 0;
  bool failed = std::ferror(out.get()) != 0;
  if (std::fclose(out.release()) != 0 || failed) {
    *err = name + ": cannot write: " + (errno != 0 ? ErrnoText(errno) : std::string("write error"));
    return false;
  }
  const std::string tempPath = temp.Path(index);
  // The contents must be on disk before the rename; otherwise a crash could leave the archive's
  // name on an incomplete file.
  if (!platform::SyncToDisk(tempPath)) {
    *err = name + ": cannot write: " + ErrnoText(errno);
    return false;
  }
  fs::rename(tempPath, target, ec);
  if (ec) {
    *err = name + ": cannot replace: " + ec.message();
    return false;
  }
  temp.RemoveAll();
  // Until the rename itself is durable, the packed files are the only copy.
  if (!platform::SyncToDisk(target.parent_path().string())) {
    *err = name + ": cannot sync its directory: " + ErrnoText(errno);
    return false;
  }
  if (move) {
    // Goes by the list made at the start, so links left out and files that arrived later stay.
    for (const PackFile& f : files) {
      // A file someone else removed meanwhile is gone as wanted.
      fs::remove(f.path, ec);
      // The new archive is already in place by now; stopping here leaves this file and those after
      // it in the directory.
      if (ec) {
        *err = f.name + ": cannot delete: " + ec.message();
        return false;
      }
    }
  }
  return true;
}

}  // namespace velk::archiver
