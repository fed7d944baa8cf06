// Extracting archives: plain ZIP archives read by the project's own code,
// every other archive of any format libarchive reads on libarchive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archiver/member_names.h"

namespace velk::archiver {

/// What an archive may unpack to. No QWK or REP file can be larger than
/// 2 GiB; the count and total stop a small packet from filling the disk or
/// the directory.
struct ExtractLimits {
  uint64_t memberBytes = uint64_t{2} << 30;
  uint64_t totalBytes = uint64_t{4} << 30;
  uint64_t members = 10000;  ///< entries of every kind, skipped ones too
};

/// Extracts every regular-file member of `archivePath` (ZIP, 7z, LHA, RAR,
/// tar, cpio, ...) into `nativeDir` under its base name, replacing a file of
/// the same name (found case-blind) or a link in the way without following
/// it. Links, devices and directories in the archive are skipped. All
/// members are first written under temporary names and renamed into place
/// only once the whole archive has been read, so a refused or damaged
/// archive leaves nothing in `nativeDir` (nor does a process ended by
/// SIGTERM, SIGINT or SIGHUP meanwhile, or by the fault of a ZIP archive,
/// read mapped, cut short under it), and nothing is ever written outside
/// it. Refused: a member that inflates past `limits.memberBytes`
/// (counted as it is written, whatever size it declares), members past
/// `limits.totalBytes` in all, more than `limits.members` entries, ZIP
/// entries whose data overlap, a member whose name cannot be read. On
/// failure `*err` gets "NAME: reason".
/// A plain ZIP archive (see ListPlainZip) is read without libarchive,
/// which is loaded only for other archives; where it cannot be loaded,
/// those are refused, saying so.
[[nodiscard]] bool ExtractArchive(const std::string& archivePath, const std::string& nativeDir,
                                  std::string* err, const ExtractLimits& limits = {});

/// ExtractArchive reading every archive through libarchive, plain ZIP
/// too: what the own reader must agree with.
[[nodiscard]] bool ExtractArchiveWithLibarchive(const std::string& archivePath,
                                                const std::string& nativeDir, std::string* err,
                                                const ExtractLimits& limits = {});

}  // namespace velk::archiver
