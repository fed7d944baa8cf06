// libarchive, loaded only when an archive needs it (the project reads a
// plain ZIP archive itself), its handles and error texts (the names and
// texts that need no archive library are in member_names.h).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

#include "archiver/member_names.h"

namespace velk::archiver {

// The libarchive functions the archivers call, each by its own name.
#define VELK_LIBARCHIVE_FUNCTIONS(X)          \
  X(archive_entry_filetype)                   \
  X(archive_entry_hardlink)                   \
  X(archive_entry_mtime)                      \
  X(archive_entry_mtime_is_set)               \
  X(archive_entry_pathname)                   \
  X(archive_entry_size)                       \
  X(archive_entry_size_is_set)                \
  X(archive_error_string)                     \
  X(archive_filter_bytes)                     \
  X(archive_format)                           \
  X(archive_read_data)                        \
  X(archive_read_free)                        \
  X(archive_read_new)                         \
  X(archive_read_next_header)                 \
  X(archive_read_open2)                       \
  X(archive_read_open_filename)               \
  X(archive_read_set_seek_callback)           \
  X(archive_read_support_filter_all)          \
  X(archive_read_support_filter_bzip2)        \
  X(archive_read_support_filter_compress)     \
  X(archive_read_support_filter_grzip)        \
  X(archive_read_support_filter_gzip)         \
  X(archive_read_support_filter_lrzip)        \
  X(archive_read_support_filter_lz4)          \
  X(archive_read_support_filter_lzip)         \
  X(archive_read_support_filter_lzma)         \
  X(archive_read_support_filter_lzop)         \
  X(archive_read_support_filter_rpm)          \
  X(archive_read_support_filter_uu)           \
  X(archive_read_support_filter_xz)           \
  X(archive_read_support_filter_zstd)         \
  X(archive_read_support_format_7zip)         \
  X(archive_read_support_format_all)          \
  X(archive_read_support_format_ar)           \
  X(archive_read_support_format_cab)          \
  X(archive_read_support_format_cpio)         \
  X(archive_read_support_format_empty)        \
  X(archive_read_support_format_iso9660)      \
  X(archive_read_support_format_lha)          \
  X(archive_read_support_format_rar)          \
  X(archive_read_support_format_rar5)         \
  X(archive_read_support_format_tar)          \
  X(archive_read_support_format_warc)         \
  X(archive_read_support_format_xar)          \
  X(archive_read_support_format_zip)          \
  X(archive_read_support_format_zip_seekable) \
  X(archive_set_error)

/// libarchive's functions, found in the library loaded at run time.
struct Libarchive {
#define VELK_LIBARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  VELK_LIBARCHIVE_FUNCTIONS(VELK_LIBARCHIVE_POINTER)
#undef VELK_LIBARCHIVE_POINTER
};

/// libarchive, loaded at the first call (it brings some twenty libraries
/// with it, an XML parser and Unicode tables among them: a program that
/// reads no other format than plain ZIP starts without them). nullptr
/// with *err saying so when it cannot be loaded.
const Libarchive* LoadLibarchive(std::string* err);

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

inline ArchivePtr NewReader(const Libarchive& la) {
  return ArchivePtr(la.archive_read_new(), la.archive_read_free);
}

/// libarchive's last error on `a`, or "unknown error".
std::string ArchiveText(const Libarchive& la, archive* a);

}  // namespace velk::archiver
