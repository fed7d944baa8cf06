// Extracting archives of any format libarchive reads, on libarchive.
#pragma once

#include <string>
#include <string_view>

namespace velk::archiver {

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

}  // namespace velk::archiver
