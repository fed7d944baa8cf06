// What packing and extracting share: libarchive handles, error texts and
// case-blind names.
#pragma once

#include <archive.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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

/// The key under which names compare case-blind: the letters a to z
/// upper-cased, as platform::DosNameEquals compares them.
std::string FoldCase(std::string_view name);

}  // namespace velk::archiver
