// pkunzip's extraction: base names only, each member under a temporary
// name renamed into place, nothing outside the target directory.
#include "archiver/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "archiver/archive_io.h"
#include "platform/dos_path.h"
#include "platform/real_disk.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;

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
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), kIoBlockSize) != ARCHIVE_OK) {
    *err = name + ": " + ArchiveText(reader.get());
    return false;
  }
  std::vector<char> buffer(kIoBlockSize);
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

}  // namespace velk::archiver
