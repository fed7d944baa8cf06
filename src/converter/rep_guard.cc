// The REP guard's table, and the code that does what it decides.
#include "converter/rep_guard.h"

#include <utility>
#include <vector>

#include "converter/leftovers.h"

namespace velk::converter {

using common::DropIntent;
using common::KeptCopyPath;
using common::kSeenRecordName;
using common::LoadSeenRecord;
using common::MarkPackFailed;
using common::PendingPack;
using common::PutBackBeforePack;
using common::RecordIntent;
using common::RecordPack;
using common::RepRecord;
using common::SaveSeenRecord;
using common::SeenLoad;
using common::SeenRecord;

namespace {

// Rows 5 to 10 and 14 to 16: a pack pending or failed, its leftovers
// swept and, unless its copy goes back, the copy removed.
GuardAction DecidePending(RecordState state, const DiskFacts& facts) {
  const GuardAction drop{GuardStep::kDropIntent, true, true};
  const GuardAction putBack{GuardStep::kPutBackCopy, true, false};
  const GuardAction counts{GuardStep::kCountAsPacked, true, true};
  switch (state) {
    case RecordState::kPendingOverPacket:
      if (facts.packet == PacketOnDisk::kChanged) return counts;
      return facts.packet == PacketOnDisk::kGone && facts.keptCopy ? putBack : drop;
    case RecordState::kPendingNoPacket:
      return facts.packet == PacketOnDisk::kGone ? drop : counts;
    case RecordState::kFailedOverPacket:
      return facts.keptCopy ? putBack : drop;
    case RecordState::kFailedNoPacket:
      return {GuardStep::kDeleteMadePacket, true, true};
    default:
      return {};
  }
}

// Rows 1 to 3: a kept copy with no record to explain it is never removed.
GuardAction DecideUnrecorded(const DiskFacts& facts) {
  if (!facts.keptCopy) return {GuardStep::kNothing, true, false};
  return {facts.packet == PacketOnDisk::kGone ? GuardStep::kPutBackUnexplained
                                              : GuardStep::kWarnUnexplained,
          true, false};
}

}  // namespace

GuardAction DecideGuard(GuardMoment when, RecordState state, const DiskFacts& facts) {
  const bool noPack = state == RecordState::kNoRecord || state == RecordState::kNoPack;
  switch (when) {
    case GuardMoment::kBeforePack:
      if (!noPack) return {GuardStep::kRefuseCopyNotBack};
      return {facts.keptCopy ? GuardStep::kRefuseUnexplained : GuardStep::kPack};
    case GuardMoment::kStartOfRun:
      if (state == RecordState::kNoRecord) return DecideUnrecorded(facts);
      return noPack ? GuardAction{} : DecidePending(state, facts);
    case GuardMoment::kAfterPack: {
      if (noPack) return {};
      GuardAction action = DecidePending(state, facts);
      // A pack that just ended well left nothing beside its packet.
      if (action.step == GuardStep::kCountAsPacked) action.sweepLeftovers = false;
      return action;
    }
  }
  return {};
}

RecordState RecordStateOf(const SeenRecord& record, bool recordFound, std::string_view path) {
  for (const RepRecord& rep : record.reps) {
    if (rep.path != path || !rep.pending) continue;
    const bool over = rep.pending->before.has_value();
    if (rep.pending->failed)
      return over ? RecordState::kFailedOverPacket : RecordState::kFailedNoPacket;
    return over ? RecordState::kPendingOverPacket : RecordState::kPendingNoPacket;
  }
  return recordFound ? RecordState::kNoPack : RecordState::kNoRecord;
}

PacketOnDisk PacketAgainst(const std::optional<PendingPack>& pending,
                           const std::optional<platform::FileIdentity>& now) {
  if (!now) return PacketOnDisk::kGone;
  if (!pending || pending->before == now) return PacketOnDisk::kAsBefore;
  return PacketOnDisk::kChanged;
}

namespace {

const PendingPack* PendingOf(const SeenRecord& record, std::string_view path) {
  for (const RepRecord& rep : record.reps) {
    if (rep.path == path && rep.pending) return &*rep.pending;
  }
  return nullptr;
}

// The record's part of a decided step for the pending pack of `path`;
// `done` whether its disk part was done. False when the path cannot be
// recorded.
bool SettleRecord(SeenRecord* record, const std::string& path, const PendingPack& pack,
                  GuardStep step, bool done, const std::optional<platform::FileIdentity>& now) {
  switch (step) {
    case GuardStep::kCountAsPacked:
      return now && RecordPack(record, path, pack.before, *now, pack.fingerprint);
    case GuardStep::kPutBackCopy:
      if (done) {
        PutBackBeforePack(record, path, now.value_or(platform::FileIdentity{}));
      } else {
        MarkPackFailed(record, path);  // the copy stays until a run can put it back
      }
      return true;
    case GuardStep::kDropIntent:
    case GuardStep::kDeleteMadePacket:
      DropIntent(record, path);
      return true;
    default:
      return true;
  }
}

// The system's reason for the call that just failed, with the native path
// of `shown`, as the other "cannot" lines give them; nothing when the disk
// gave no reason.
std::string Reason(RunContext& run, std::string_view shown) {
  return run.platform.disk.LastError().empty() ? std::string() : WhyCannot(run, shown);
}

// A record that cannot be saved after a pack: this run's work is done, but
// the next run of the same packet would append it again.
void ReportUnsavedRecord(RunContext& run, bool saveFailed) {
  const std::string why = saveFailed ? Reason(run, kSeenRecordName) : "";
  ReportLine(run, "WARNING -- " + std::string(kSeenRecordName) +
                      " cannot be written: a second run of this packet would append it again." +
                      why);
  ReportError(run, std::string(kSeenRecordName) + ": cannot be written" +
                       (why.empty() ? why : ":" + why.substr(0, why.size() - 1)));
}

// The disk's part of a decided step for the REP packet at native `path`,
// shown in lines as `shown`: leftovers swept, the copy put back or the
// packet a failed pack made deleted, the copy removed. False when the copy
// could not be put back.
bool ActOnDisk(RunContext& run, const std::string& path, const std::string& shown,
               const GuardAction& action) {
  platform::Disk& disk = run.platform.disk;
  const std::string kept = KeptCopyPath(path);
  if (action.sweepLeftovers) RemovePackLeftovers(run, path);
  bool done = true;
  if (action.step == GuardStep::kPutBackCopy) {
    // Said first, so a run ended during the put-back never takes the copy
    // put back for a pack that happened.
    if (RecordStateOf(run.seen, true, path) == RecordState::kPendingOverPacket) {
      MarkPackFailed(&run.seen, path);
      (void)SaveSeenRecord(disk, run.seen);  // failing, the put-back still runs
    }
    done = disk.Rename(kept, path);
    if (!done) {
      const std::string why = Reason(run, shown);
      ReportLine(run, "ERROR -- " + shown + " cannot be put back; it is kept as " + kept +
                          (why.empty() ? why : "." + why));
    }
  }
  if (action.step == GuardStep::kDeleteMadePacket && disk.FileExists(path)) {
    (void)disk.DeleteFile(path);  // what cannot go is no packet the record counts
  }
  if (action.removeCopy)
    (void)disk.RemoveNativeFile(kept);  // one left, the next run's guard weighs
  return done;
}

// A configured REP packet when there is no record: its directory swept, and
// a kept copy there, which no record explains, put back or left with a
// warning (rows 1 to 3).
void SettleUnrecorded(RunContext& run, const std::string& dir, const std::string& file) {
  platform::Disk& disk = run.platform.disk;
  const std::string native = disk.NativePath(dir);
  const std::string rep = disk.NativePath(dir + file);
  std::vector<std::string> copies, leftovers;
  for (const std::string& entry : disk.ListFiles(dir)) {
    if (IsKeptCopyOf(entry, file)) {
      copies.push_back(native + "/" + entry);
    } else if (IsLeftoverOf(entry, file)) {
      leftovers.push_back(native + "/" + entry);
    }
  }
  auto decide = [&](bool copy) {
    const DiskFacts facts{disk.Exists(dir + file) ? PacketOnDisk::kAsBefore : PacketOnDisk::kGone,
                          copy};
    return DecideGuard(GuardMoment::kStartOfRun, RecordState::kNoRecord, facts);
  };
  if (decide(!copies.empty()).sweepLeftovers) {
    // What cannot go now is tried again by the next run.
    for (const std::string& path : leftovers) (void)disk.DeleteFile(path);
  }
  for (const std::string& kept : copies) {
    const GuardAction action = decide(true);
    if (action.step == GuardStep::kPutBackUnexplained && disk.Rename(kept, rep)) {
      ReportLine(run, "WARNING -- " + rep + " was missing: put back from " + kept + ".");
    } else if (action.step == GuardStep::kPutBackUnexplained ||
               action.step == GuardStep::kWarnUnexplained) {
      ReportLine(run, "WARNING -- " + UnexplainedCopyLine(rep, kept));
    }
    if (action.removeCopy) (void)disk.RemoveNativeFile(kept);  // tried again by the next run
  }
}

}  // namespace

bool SettlePending(SeenRecord* record, const IdentityOf& identityOf, const SettleDisk* disk) {
  // RecordPack moves entries: settle by path, from a copy of the packs.
  std::vector<std::pair<std::string, PendingPack>> packs;
  for (const RepRecord& rep : record->reps) {
    if (rep.pending) packs.emplace_back(rep.path, *rep.pending);
  }
  for (const auto& [path, pack] : packs) {
    const DiskFacts facts{PacketAgainst(pack, identityOf(path)),
                          disk != nullptr && disk->keptCopyThere(path)};
    const GuardAction action =
        DecideGuard(GuardMoment::kStartOfRun, RecordStateOf(*record, true, path), facts);
    const bool done = disk == nullptr || disk->act(path, action);
    (void)SettleRecord(record, path, pack, action.step, done, identityOf(path));  // a recorded path
  }
  return !packs.empty();
}

bool LoadRunRecord(RunContext& run) {
  switch (LoadSeenRecord(run.platform.disk, &run.seen)) {
    case SeenLoad::kOk:
      run.recordFound = true;
      return true;
    case SeenLoad::kMissing:
      run.recordFound = false;
      return true;
    case SeenLoad::kNotRegular:
      ReportLine(run, "ERROR -- " + std::string(kSeenRecordName) + " is not a regular file.");
      return false;
    case SeenLoad::kUnreadable:
      ReportLine(run, "ERROR -- " + std::string(kSeenRecordName) + " cannot be read." +
                          Reason(run, kSeenRecordName));
      return false;
  }
  return false;
}

void SettleEarlierRuns(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  RemoveLeftovers(run);
  if (!run.recordFound) {
    const common::ConverterSettings& s = run.Settings;
    SettleUnrecorded(run, s.NodePacketPath, s.LocalPacketName + ".REP");
    SettleUnrecorded(run, s.HostPacketPath, run.CommandPacketName + ".REP");
  }
  const SettleDisk settle{
      [&disk](const std::string& path) { return disk.FileExists(KeptCopyPath(path)); },
      [&run](const std::string& path, const GuardAction& action) {
        return ActOnDisk(run, path, path, action);
      }};
  const bool changed = SettlePending(
      &run.seen, [&disk](const std::string& p) { return disk.Identity(p); }, &settle);
  if (changed && !SaveSeenRecord(disk, run.seen)) ReportUnsavedRecord(run, true);
}

std::string GuardBeforePack(RunContext& run, const std::optional<platform::FileIdentity>& before,
                            std::string_view fingerprint) {
  platform::Disk& disk = run.platform.disk;
  const std::string& repNative = run.repPacketNative;
  const std::string kept = KeptCopyPath(repNative);
  const DiskFacts facts{PacketAgainst(std::nullopt, before), disk.Exists(kept)};
  switch (DecideGuard(GuardMoment::kBeforePack, RecordStateOf(run.seen, run.recordFound, repNative),
                      facts)
              .step) {
    case GuardStep::kRefuseUnexplained:
      return "ERROR -- " + UnexplainedCopyLine(repNative, kept);
    case GuardStep::kRefuseCopyNotBack:
      return "ERROR -- " + run.RepPacketFile + " cannot be put back; it is kept as " + kept +
             ": nothing packed.";
    default:
      break;
  }
  // The intent first, then the copy. Packing unguarded could lose the
  // earlier packet or double this one.
  std::string refusal;
  if (!RecordIntent(&run.seen, repNative, before, fingerprint)) {
    refusal = "ERROR -- " + std::string(kSeenRecordName) + " cannot be written: nothing packed.";
  } else if (!SaveSeenRecord(disk, run.seen)) {
    refusal = "ERROR -- " + std::string(kSeenRecordName) + " cannot be written: nothing packed." +
              Reason(run, kSeenRecordName);
  } else if (before && !(disk.RemoveNativeFile(kept) && disk.CopyFile(run.RepPacketFile, kept))) {
    refusal = "ERROR -- A copy of " + run.RepPacketFile + " cannot be written: nothing packed." +
              Reason(run, kept);
  }
  if (!refusal.empty()) {
    if (before) (void)disk.RemoveNativeFile(kept);  // one left, the next run's guard weighs
    DropIntent(&run.seen, repNative);
    (void)SaveSeenRecord(disk, run.seen);  // failing, the next run settles the intent
  }
  return refusal;
}

void GuardAfterPack(RunContext& run, const PackEnd& end) {
  platform::Disk& disk = run.platform.disk;
  const std::string& path = run.repPacketNative;
  const PendingPack* pending = PendingOf(run.seen, path);
  if (pending == nullptr) return;  // an intent is always recorded before a pack
  const PendingPack pack = *pending;
  const PacketOnDisk packet = PacketAgainst(pack, end.after);
  // A failed pack that touched the packet is recorded as failed before its
  // packet is put back, so a run ended meanwhile is settled right.
  if (!end.packed &&
      (packet == PacketOnDisk::kChanged || (packet == PacketOnDisk::kGone && pack.before))) {
    MarkPackFailed(&run.seen, path);
    (void)SaveSeenRecord(disk, run.seen);  // failing, the put-back below still runs
  }
  const DiskFacts facts{packet, disk.FileExists(KeptCopyPath(path))};
  const GuardAction action =
      DecideGuard(GuardMoment::kAfterPack, RecordStateOf(run.seen, true, path), facts);
  const bool done = ActOnDisk(run, path, run.RepPacketFile, action);
  std::optional<platform::FileIdentity> now =
      action.step == GuardStep::kCountAsPacked ? end.after : disk.Identity(path);
  const bool recorded = SettleRecord(&run.seen, path, pack, action.step, done, now);
  if (recorded && action.step == GuardStep::kCountAsPacked && end.ends) {
    common::RecordKnownEnds(&run.seen, path, *end.ends);
  }
  // A good pack's record need not wait for the disk: the intent, on the
  // disk since before the pack, says the same. Should a crash lose this
  // record's rename, the next run finds the intent and the packet changed
  // and counts it as packed just so (the file's bytes still go to the disk
  // first, so a crash never leaves half a record). Every other step's record
  // does not follow from the intent, and waits.
  const platform::ReplaceSync sync = action.step == GuardStep::kCountAsPacked
                                         ? platform::ReplaceSync::kContentsOnly
                                         : platform::ReplaceSync::kDurable;
  const bool saved = recorded && SaveSeenRecord(disk, run.seen, sync);
  if (action.step == GuardStep::kCountAsPacked && !saved) ReportUnsavedRecord(run, recorded);
}

}  // namespace velk::converter
