// Packing a directory's files into a ZIP archive, on libzip.
#pragma once

#include <string>
#include <vector>

namespace velk::archiver {

/// Packs every regular file directly inside `nativeDir` (not the archive
/// itself) into the ZIP archive `archivePath` (deflate); a link is left out
/// with a line in `*notes`. The regular-file members of an existing archive
/// that have plain names (no path, drive or "..") are kept unless a packed
/// file has the same name, compared case-blind; its other members are left
/// out, each with a line in `*notes`. The new archive is written beside the
/// old one under a temporary name, synced and renamed over it; on any
/// failure, or when the process is ended by SIGTERM, SIGINT or SIGHUP, the
/// temporary file is removed and the old archive is left as it was. With
/// `move` the packed files are deleted only once the archive is in place and
/// synced. On failure `*err` gets "NAME: reason".
[[nodiscard]] bool PackDirectory(const std::string& nativeDir, const std::string& archivePath,
                                 bool move, std::string* err,
                                 std::vector<std::string>* notes = nullptr);

}  // namespace velk::archiver
