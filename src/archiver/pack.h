// Packing a directory's files into a ZIP archive, on libarchive.
#pragma once

#include <string>

namespace velk::archiver {

/// Packs every regular file directly inside `nativeDir` (a link to one
/// counts; the archive itself never does) into the ZIP archive
/// `archivePath` (deflate). Members of an existing archive are kept unless a
/// packed file has the same name, compared case-blind. The new archive is
/// written beside the old one under a temporary name, synced and renamed
/// over it; on any failure the temporary file is removed and the old archive
/// is left as it was. With `move` the packed files are deleted only once the
/// archive is in place and synced. On failure `*err` gets "NAME: reason".
[[nodiscard]] bool PackDirectory(const std::string& nativeDir, const std::string& archivePath,
                                 bool move, std::string* err);

}  // namespace velk::archiver
