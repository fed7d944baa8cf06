// libarchive handles and error texts for extracting (the names and texts
// that need no archive library are in member_names.h).
#pragma once

#include <archive.h>

#include <memory>
#include <string>

#include "archiver/member_names.h"

namespace velk::archiver {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

inline ArchivePtr NewReader() { return ArchivePtr(archive_read_new(), archive_read_free); }

/// libarchive's last error on `a`, or "unknown error".
std::string ArchiveText(archive* a);

}  // namespace velk::archiver
