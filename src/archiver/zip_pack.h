// Packing a directory's files into a ZIP archive and extracting archives, on
// libarchive. The pkzip and pkunzip programs are thin shells around these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

/// Extracts every regular-file member of `archivePath` (ZIP, 7z, LHA, RAR,
/// tar, cpio, ...) into `nativeDir` under its base name, replacing a file of
/// the same name (found case-blind) or a link in the way without following
/// it. Links, devices and directories in the archive are skipped. Each file
/// is written under a temporary name and renamed into place, so nothing is
/// ever written outside `nativeDir`. On failure `*err` gets "NAME: reason";
/// members extracted before the failure stay.
[[nodiscard]] bool ExtractArchive(const std::string& archivePath, const std::string& nativeDir,
                                  std::string* err);

/// The name a member path is extracted under: its last component at "/" or
/// "\", a leading drive letter dropped. Empty when nothing usable is left
/// ("", "." or "..").
std::string MemberBaseName(std::string_view memberPath);

/// pkzip's command line (`[-m] ARCHIVE`, without the program name) run from
/// the native directory `cwd`; ARCHIVE is a DOS path. Returns the exit
/// status; on failure `*errLine` gets the line for standard error.
int RunPkzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine);

/// pkunzip's command line (`ARCHIVE`) run from the native directory `cwd`;
/// ARCHIVE is a DOS path. Returns the exit status; on failure `*errLine`
/// gets the line for standard error.
int RunPkunzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine);

}  // namespace velk::archiver
