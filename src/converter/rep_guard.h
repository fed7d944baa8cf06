// The guard of a REP packet against a pack that fails or a run that ends
// midway: one table, from what the record says of the packet's last pack
// and what is on disk, to what the run does. The settling at the start of a
// run, the sweep of leftovers and the pack itself all ask it.
//
// What the record can say of one REP packet:
//   no record   there is no record file at all (new, or deleted by the sysop)
//   no pack     the record has no pack of this packet pending
//   pending     a pack was about to start (over a packet, or where there was
//               none) and no run has said how it ended
//   failed      a pack is known to have failed, its packet not yet as it was
// What is on disk: the packet gone, as it was before the pack, or changed;
// the kept copy (the packet as it was, copied aside before the pack) there
// or not; leftovers of a pack command (a killed pkzip's temporary file).
//
// At the start of a run (the record read, under the directory lock):
//  1. No record, a kept copy, no packet: the copy is the packet and goes
//     back, with a warning. Leftovers are swept.
//  2. No record, a kept copy beside a packet: the copy may be the only one
//     of the packet as it was, so it stays, with a warning saying what to
//     do. Leftovers are swept.
//  3. No record, no kept copy: leftovers are swept.
//  4. No pack pending: nothing; the packet's directory is not even listed,
//     since only a pack leaves anything there.
//  5. Pending over a packet, the packet changed: the pack ended, and the
//     packet counts as holding the message file. The copy goes.
//  6. Pending over a packet, the packet as it was: the pack never started;
//     the intent is dropped and the copy goes.
//  7. Pending over a packet, the packet gone, its copy there: the copy is
//     put back (the record first says the pack failed, so a run ended during
//     the put-back cannot take the copy for a pack). No copy: the intent is
//     dropped.
//  8. Pending where there was no packet: one there now is the pack's and
//     counts; none drops the intent. A stray copy goes.
//  9. Failed over a packet, its copy there: the copy is put back over
//     whatever the pack left. No copy: the intent is dropped.
// 10. Failed where there was no packet: what the pack left is no packet and
//     is deleted; the intent is dropped.
// In every pending or failed row leftovers are swept first. A copy that
// cannot be put back stays, the pack recorded as failed, for a later run.
//
// Before a pack (after the settling):
// 11. No pack pending, no kept copy: the pack goes ahead, its intent saved
//     in the record before the copy is made, so any copy a run ended
//     meanwhile leaves is one the record points to.
// 12. No pack pending, a kept copy there: no record explains it, so nothing
//     is packed until the sysop has chosen.
// 13. A pack still pending (a copy that could not go back): nothing is
//     packed until it is back.
//
// After the pack command (a pack that failed and changed or took the packet
// is first recorded as failed, so rows 9 and 10 apply):
// 14. Pending, the packet changed and checked whole: packed; the copy goes
//     first, then the record says so.
// 15. Pending, the packet as it was (the command failed, or did nothing):
//     the intent is dropped, the copy goes, leftovers are swept.
// 16. Failed: as rows 9 and 10, and leftovers are swept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/seen_record.h"
#include "converter/run.h"
#include "platform/disk.h"

namespace velk::converter {

enum class RecordState {
  kNoRecord,
  kNoPack,
  kPendingOverPacket,
  kPendingNoPacket,
  kFailedOverPacket,
  kFailedNoPacket,
};

/// The packet against the identity it had before the pack (for a packet
/// with no pack pending, kAsBefore means it is there).
enum class PacketOnDisk { kGone, kAsBefore, kChanged };

struct DiskFacts {
  PacketOnDisk packet = PacketOnDisk::kGone;
  bool keptCopy = false;
};

/// When the table is asked.
enum class GuardMoment { kStartOfRun, kBeforePack, kAfterPack };

/// What the run does about the packet.
enum class GuardStep {
  kNothing,
  kPack,                ///< row 11
  kRefuseUnexplained,   ///< row 12
  kRefuseCopyNotBack,   ///< row 13
  kCountAsPacked,       ///< rows 5, 8, 14
  kDropIntent,          ///< rows 6, 7, 8, 9, 10, 15 (nothing else to do)
  kPutBackCopy,         ///< rows 7, 9
  kDeleteMadePacket,    ///< row 10
  kPutBackUnexplained,  ///< row 1
  kWarnUnexplained,     ///< row 2
};

struct GuardAction {
  GuardStep step = GuardStep::kNothing;
  bool sweepLeftovers = false;  ///< a pack command's leftovers removed first
  bool removeCopy = false;      ///< the kept copy removed (before the record changes)
  bool operator==(const GuardAction&) const = default;
};

/// The table above.
GuardAction DecideGuard(GuardMoment when, RecordState state, const DiskFacts& facts);

/// What the record says of the REP packet at `path`; `recordFound` tells
/// no record file from a record without the packet.
RecordState RecordStateOf(const common::SeenRecord& record, bool recordFound,
                          std::string_view path);

/// The packet as it stands (`now`, nullopt when none) against the identity
/// before the pending pack (none pending: whether it is there).
PacketOnDisk PacketAgainst(const std::optional<common::PendingPack>& pending,
                           const std::optional<platform::FileIdentity>& now);

/// The identity of the file at a native path now, nullopt when none.
using IdentityOf = std::function<std::optional<platform::FileIdentity>(const std::string&)>;

/// What the settling of a pending pack needs of the disk: whether the kept
/// copy of a packet is there, and the disk's part of a decided step (the
/// sweep, the put-back, the deletion, the copy removed), done before the
/// record changes. `act` returns false when the step could not be done (a
/// copy that cannot be put back), which leaves the pack pending as failed.
struct SettleDisk {
  std::function<bool(const std::string& path)> keptCopyThere;
  std::function<bool(const std::string& path, const GuardAction& action)> act;
};

/// Settles every pending pack of the record by the table at the start of a
/// run: a REP packet whose identity changed since counts as packed (under
/// the directory lock nothing else writes it); one unchanged or gone drops
/// it; one failed has its copy put back. Without `disk` no copy is there
/// and nothing is done on disk. True when the record changed.
bool SettlePending(common::SeenRecord* record, const IdentityOf& identityOf,
                   const SettleDisk* disk = nullptr);

/// Reads the record into `run`, with what it shows of earlier runs.
/// Reports a record that cannot be read; false when the run cannot go on.
bool LoadRunRecord(RunContext& run);

/// What an earlier run ended by a signal or a crash left: temporary files
/// removed, pending packs settled, kept copies put back or removed, each
/// as the table says. Reports a record that cannot be saved.
void SettleEarlierRuns(RunContext& run);

/// Rows 11 to 13 for the run's REP packet, whose identity is `before`
/// (nullopt when there is none): "" when the pack may go ahead, its intent
/// then saved and the packet copied aside; else the error line saying why
/// nothing is packed, everything as it was.
std::string GuardBeforePack(RunContext& run, const std::optional<platform::FileIdentity>& before,
                            std::string_view fingerprint);

/// How the pack command ended, as the pack saw it.
struct PackEnd {
  bool packed = false;  ///< ended well, and the packet changed and checked whole
  std::optional<platform::FileIdentity> after;  ///< the packet's identity after it
  std::optional<common::KnownEnds> ends;  ///< after a good append, what the next need not walk
};

/// Rows 14 to 16 for the run's REP packet after its pack command (or after
/// a pack that could not start it): the record and the kept copy settled,
/// the packet put back when the pack failed. Reports a record that cannot
/// be saved after a pack.
void GuardAfterPack(RunContext& run, const PackEnd& end);

}  // namespace velk::converter
