// What velk counted in its last runs, for velk-node: a QWK packet's message
// file (its fingerprint and messages) and a REP packet's messages, each
// named by the packet's identity when velk had it. velk-node takes a count
// only for the very file it has, so a stale or foreign entry is never
// used; without one it counts the packet itself. The file is written
// beside its name and renamed; losing it costs velk-node a count of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace velk::common {

inline constexpr std::string_view kCountsName = "VELKCNT.DAT";

struct PacketCount {
  char kind = 'Q';  ///< 'Q' a QWK packet converted, 'R' a REP packet packed
  platform::FileIdentity identity;
  /// Messages in the message file, votes not counted: for a REP packet all
  /// it holds, those of earlier runs too.
  int64_t messages = 0;
  std::string fingerprint;  ///< 'Q': the message file's, 32 hexadecimal digits
  std::string path;         ///< the packet's native path, as velk resolved it
};

struct RunCounts {
  std::vector<PacketCount> entries;  ///< oldest first, one per kind and path
};

/// Entries kept, the newest.
inline constexpr size_t kCountsKept = 8;

std::string RunCountsText(const RunCounts& counts);
/// The entries of a text; a damaged line is dropped on its own, a text
/// without the header line is empty.
RunCounts ParseRunCounts(std::string_view text);
/// The file in the current directory; empty when missing or unreadable.
RunCounts LoadRunCounts(platform::Disk& disk);

/// The entry of `kind` for the file of `identity`, null when none.
const PacketCount* CountOf(const RunCounts& counts, char kind,
                           const platform::FileIdentity& identity);

/// What a conversion that packed knows of its two packets.
struct PackCounts {
  std::string qwkPath;
  std::optional<platform::FileIdentity> qwk;
  std::string fingerprint;  ///< the message file's, with or without kFingerprintPrefix
  int64_t qwkMessages = 0;  ///< messages in the message file, votes not counted
  std::string repPath;
  std::optional<platform::FileIdentity> repBefore;  ///< nullopt: the pack made the packet
  std::optional<platform::FileIdentity> repAfter;
  int64_t written = 0;  ///< messages the run added to the REP packet
};

/// After a pack: the QWK packet's entry, and the REP packet's with what it
/// held before (known only when an entry named it as it was then, or when
/// the pack made it). Best effort: false when the file cannot be written.
bool NoteCounts(platform::Disk& disk, const PackCounts& pack);

}  // namespace velk::common
