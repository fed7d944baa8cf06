// The record of which packets a pending REP packet already holds, so a
// packet converted twice (a retried cron job, a crash before the batch file
// deleted it) is never appended twice. One file in the start directory
// keeps, per REP packet path, the packet's identity when velk last packed
// it and the fingerprints of the message files converted into it since it
// was made. A REP packet that was taken away or changed no longer matches
// its identity, so its fingerprints no longer count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace velk::converter {

inline constexpr std::string_view kSeenRecordName = "VELKSEEN.DAT";

struct RepRecord {
  std::string path;  ///< the REP packet's native path
  platform::FileIdentity identity;
  /// One per message file, as the record's line has it: "XXH128 " or (in
  /// records of earlier versions) "SHA256 " and the hexadecimal hash.
  std::vector<std::string> fingerprints;
};

struct SeenRecord {
  std::vector<RepRecord> reps;
};

/// The record file's text.
std::string SeenRecordText(const SeenRecord& record);
/// The record a text holds; anything damaged gives no record at all.
SeenRecord ParseSeenRecord(std::string_view text);

/// The record file in the current directory; missing, unreadable, too large
/// or damaged gives an empty record.
SeenRecord LoadSeenRecord(platform::Disk& disk);
/// Writes the record file beside its name and renames it into place.
[[nodiscard]] bool SaveSeenRecord(platform::Disk& disk, const SeenRecord& record);

/// The record of the REP packet at `path` when it still holds for the
/// packet as it stands (`current`, nullopt when there is none) and names a
/// message file; else nullptr, and no message file can be in it.
const RepRecord* HoldingRecord(const SeenRecord& record, std::string_view path,
                               const std::optional<platform::FileIdentity>& current);

/// True when `rep` names a message file of one of these fingerprints.
bool AlreadyHolds(const RepRecord& rep, const std::vector<std::string>& fingerprints);
/// True when `rep` has fingerprints of the earlier SHA-256 kind.
bool HoldsSha256(const RepRecord& rep);

/// After a successful pack: the REP packet at `path` was `before` (nullopt
/// when it was made by this run) and is now `after`, holding the message
/// file of this fingerprint too. A packet whose record no longer matched
/// starts a new one. False when the path cannot be recorded.
bool RecordPack(SeenRecord* record, std::string_view path,
                const std::optional<platform::FileIdentity>& before,
                const platform::FileIdentity& after, std::string_view fingerprint);

/// The fingerprint of a whole file, read in pieces, and its SHA-256 one
/// behind it when `withSha256`; nullopt when reading fails.
std::optional<std::vector<std::string>> FingerprintFile(platform::File& file, bool withSha256);

}  // namespace velk::converter
