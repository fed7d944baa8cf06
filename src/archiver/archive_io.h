// What packing and extracting share: libarchive handles, error texts and
// the temporary file that becomes an archive or a member.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace velk::archiver {

/// Read and write size of the archive and file streams.
inline constexpr size_t kIoBlockSize = 64 * 1024;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

inline ArchivePtr NewReader() { return ArchivePtr(archive_read_new(), archive_read_free); }
inline ArchivePtr NewWriter() { return ArchivePtr(archive_write_new(), archive_write_free); }

/// The text of an errno value.
std::string ErrnoText(int code);

/// libarchive's last error on `a`, or "unknown error".
std::string ArchiveText(archive* a);

/// Member names come from untrusted archives: control bytes would break the
/// one-line message or reach the terminal raw, so they become "?".
std::string OneLine(std::string text);

/// A file this run created; removed again unless Keep() was called.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  /// Creates a new file with a random name in `dir`. The exclusive create
  /// never opens an existing file and never follows a link planted there.
  bool Create(const std::filesystem::path& dir, const std::string& stem, std::string* reason);

  /// Closes the stream; false when buffered data could not be written.
  bool Close(std::string* reason);

  void Keep() { path_.clear(); }
  std::FILE* file() const { return file_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace velk::archiver
