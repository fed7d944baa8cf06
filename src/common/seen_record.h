// The record of which packets a pending REP packet already holds, so a
// packet converted twice (a retried cron job, a crash before the batch file
// deleted it) is never appended twice. One file in the start directory
// keeps, per REP packet path, the packet's identity when velk last packed
// it and the fingerprints of the message files converted into it since it
// was made. A REP packet that was taken away or changed no longer matches
// its identity, so its fingerprints no longer count. Before each pack the
// record also keeps the pack's intent, so a run ended between the pack and
// the record's update leaves the next run able to tell whether it packed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace velk::common {

inline constexpr std::string_view kSeenRecordName = "VELKSEEN.DAT";
/// The record keeps its newest entries within this size.
inline constexpr size_t kLargestSeenRecord = 1 << 20;

/// A pack that was about to start: the REP packet's identity before it
/// (nullopt when there was none) and the fingerprint of the message file
/// being packed into it.
struct PendingPack {
  std::optional<platform::FileIdentity> before;
  std::string fingerprint;
  /// The pack is known to have failed, its packet not yet put back as it
  /// was: whatever the packet looks like, it does not hold the message file.
  bool failed = false;
};

/// The packet as velk's last good append left it: the fingerprint of its
/// bytes, checked after that append, and the members whose deflate streams
/// the package's pkzip then ended where they can be continued.
struct KnownEnds {
  std::string packet;
  std::vector<std::string> members;
  bool operator==(const KnownEnds&) const = default;
};

struct RepRecord {
  std::string path;  ///< the REP packet's native path
  platform::FileIdentity identity;
  /// One per message file, as the record's line has it: "XXH128 " and the
  /// hexadecimal hash.
  std::vector<std::string> fingerprints;
  std::optional<PendingPack> pending;
  /// Dropped by every pack recorded, set again only after a good append.
  std::optional<KnownEnds> ends;
};

/// Entries oldest first: the REP packet packed last is the last entry.
struct SeenRecord {
  std::vector<RepRecord> reps;
};

/// The record file's text, its oldest fingerprints dropped when it would
/// exceed kLargestSeenRecord.
std::string SeenRecordText(const SeenRecord& record);
/// The record a text holds; one in the "VELKSEEN 1" form, which no release
/// wrote, is none. Blank lines and CR LF line ends are taken; a
/// damaged line is lost on its own, a damaged REP line with the lines that
/// belong to it; a later entry of a path replaces an earlier one.
SeenRecord ParseSeenRecord(std::string_view text);

enum class SeenLoad {
  kOk,          ///< read
  kMissing,     ///< no record file at all: an empty record
  kNotRegular,  ///< something other than a regular file under the name
  kUnreadable,  ///< a regular file that cannot be read
};

/// The record file in the current directory; a missing file is an empty
/// record. Of a file larger than kLargestSeenRecord only its newest part
/// is read whole; from the part before it only its pending packs.
SeenLoad LoadSeenRecord(platform::Disk& disk, SeenRecord* record);
/// Writes the record file beside its name and renames it into place, by
/// `sync` on the disk before it returns or, the rename, later.
[[nodiscard]] bool SaveSeenRecord(platform::Disk& disk, const SeenRecord& record,
                                  platform::ReplaceSync sync = platform::ReplaceSync::kDurable);

/// The record of the REP packet at `path` when it still holds for the
/// packet as it stands (`current`, nullopt when there is none) and names a
/// message file; else nullptr, and no message file can be in it.
const RepRecord* HoldingRecord(const SeenRecord& record, std::string_view path,
                               const std::optional<platform::FileIdentity>& current);

/// True when `rep` names the message file of this fingerprint.
bool AlreadyHolds(const RepRecord& rep, std::string_view fingerprint);

/// After a successful pack: the REP packet at `path` was `before` (nullopt
/// when it was made by this run) and is now `after`, holding the message
/// file of this fingerprint too. A packet whose record no longer matched
/// starts a new one; the pending pack of the path is settled. False when
/// the path cannot be recorded.
bool RecordPack(SeenRecord* record, std::string_view path,
                const std::optional<platform::FileIdentity>& before,
                const platform::FileIdentity& after, std::string_view fingerprint);

/// Before a pack: the intent to pack the message file of `fingerprint` into
/// the REP packet at `path`, now `before`. False when the path cannot be
/// recorded.
bool RecordIntent(SeenRecord* record, std::string_view path,
                  const std::optional<platform::FileIdentity>& before,
                  std::string_view fingerprint);

/// After a good append of the REP packet at `path`, once its pack is
/// recorded: what the next append need not walk again.
void RecordKnownEnds(SeenRecord* record, std::string_view path, KnownEnds ends);

/// True when the record shows a pack of the REP packet at `path` pending.
bool HasPendingPack(const SeenRecord& record, std::string_view path);

/// Marks the pending pack of `path` as failed, before its packet is put back.
void MarkPackFailed(SeenRecord* record, std::string_view path);

/// Drops the pending pack of `path` (a pack that failed), and the entry
/// when it holds nothing else.
void DropIntent(SeenRecord* record, std::string_view path);

/// The REP packet at `path` was put back from the copy kept during its
/// pending pack: the bytes it had before, under the copy's identity `now`.
/// What it held still counts; the pending pack is dropped.
void PutBackBeforePack(SeenRecord* record, std::string_view path,
                       const platform::FileIdentity& now);

/// What one pack adds, as the fingerprint of the functions above takes it:
/// several fingerprints (the message file's, the control queue's), each
/// behind a blank but the first, recorded and counted each on its own.
std::string JoinFingerprints(const std::vector<std::string>& fingerprints);

/// What the name of the copy of a REP packet kept beside it while it is
/// being packed ends with.
inline constexpr std::string_view kKeptSuffix = ".velk-keep.tmp";

/// The name of the copy of a REP packet named `file` kept beside it while
/// it is being packed: "." + file + ".velk-keep.tmp".
std::string KeptCopyName(std::string_view file);

/// The kept copy of the REP packet whose native path is `repNative`.
std::string KeptCopyPath(std::string_view repNative);

}  // namespace velk::common
