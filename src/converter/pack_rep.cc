// PackRep, the last step of a conversion, with what guards the REP packet
// during it: the record's intent and the kept copy.
#include "converter/pack_rep.h"

#include <optional>
#include <vector>

#include "common/dos_text.h"
#include "converter/leftovers.h"
#include "converter/seen_record.h"

namespace velk::converter {
namespace {

// A record that cannot be saved after a pack: this run's work is done, but
// the next run of the same packet would append it again.
void ReportUnsavedRecord(RunContext& run) {
  ReportLine(run, "WARNING -- " + std::string(kSeenRecordName) +
                      " cannot be written: a second run of this packet would append it again.");
  ReportError(run, std::string(kSeenRecordName) + ": cannot be written");
}

// The REP packet as it was before a pack that failed: the kept copy back,
// or no packet when there was none.
// False when the copy could not be put back and must stay.
bool PutBack(RunContext& run, bool hadPacket, const std::string& kept) {
  platform::Disk& disk = run.platform.disk;
  if (!hadPacket) {
    // Whatever a failed pack left is no packet to be imported.
    if (disk.FileExists(run.repPacketNative)) (void)disk.DeleteFile(run.repPacketNative);
    return true;
  }
  if (disk.Rename(kept, run.repPacketNative)) {
    if (std::optional<platform::FileIdentity> now = disk.Identity(run.repPacketNative)) {
      PutBackBeforePack(&run.seen, run.repPacketNative, *now);
    }
    return true;
  }
  ReportLine(run, "ERROR -- " + run.RepPacketFile + " cannot be put back; it is kept as " + kept);
  return false;
}

}  // namespace

void RemoveWorkDirectories(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  // Nothing is left to save in them; what cannot go stays for the next run,
  // which empties them first.
  if (disk.HasFiles(kRepWorkDir)) (void)disk.DeleteFiles(kRepWorkDir);
  (void)disk.DeleteFiles(kQwkWorkDir);
  (void)disk.RemoveDir(kQwkWorkDir);
  (void)disk.RemoveDir(kRepWorkDir);
}

bool StopRequested(const RunContext& run) {
  return run.platform.stop != nullptr && run.platform.stop->Caught() != 0;
}

int StopForSignal(RunContext& run) {
  run.console.ConsolePrint("", true);
  ReportLine(run, "ERROR -- Stopped by " +
                      std::string(platform::StopSignalName(run.platform.stop->Caught())) +
                      ": the packet was not converted.");
  RemoveWorkDirectories(run);
  return 1;
}

bool LoadRunRecord(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  switch (LoadSeenRecord(disk, &run.seen)) {
    case SeenLoad::kOk:
      run.recordFound = true;
      break;
    case SeenLoad::kMissing:
      run.recordFound = false;
      break;
    case SeenLoad::kNotRegular:
      ReportLine(run, "ERROR -- " + std::string(kSeenRecordName) + " is not a regular file.");
      return false;
    case SeenLoad::kUnreadable:
      ReportLine(run, "ERROR -- " + std::string(kSeenRecordName) + " cannot be read.");
      return false;
  }
  run.packsCutOff.clear();
  for (const RepRecord& rep : run.seen.reps) {
    if (rep.pending) run.packsCutOff.push_back(rep.path);
  }
  return true;
}

void SettleEarlierPacks(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  std::vector<std::pair<std::string, PendingPack>> packs;
  for (const RepRecord& rep : run.seen.reps) {
    if (rep.pending) packs.emplace_back(rep.path, *rep.pending);
  }
  bool changed = false;
  for (const auto& [path, pack] : packs) {
    std::string kept = KeptCopyPath(path);
    if (pack.failed && !pack.before) {
      // What a failed pack made where there was no packet is none.
      if (disk.FileExists(path)) (void)disk.DeleteFile(path);
      DropIntent(&run.seen, path);
      changed = true;
      continue;
    }
    // A failed pack, or one that took the packet away and ended: the
    // packet as it was.
    bool putBack = pack.before && disk.FileExists(kept) && (pack.failed || !disk.FileExists(path));
    if (putBack && disk.Rename(kept, path)) {
      std::optional<platform::FileIdentity> now = disk.Identity(path);
      PutBackBeforePack(&run.seen, path, now.value_or(platform::FileIdentity{}));
      changed = true;
    } else if (putBack) {
      ReportLine(run, "ERROR -- " + path + " cannot be put back; it is kept as " + kept);
      // Pending as failed, the copy stays until a run can put it back.
      MarkPackFailed(&run.seen, path);
      changed = true;
    } else if (pack.failed) {
      DropIntent(&run.seen, path);  // no copy to put back
      changed = true;
    }
  }
  changed = SettlePending(&run.seen, [&disk](const std::string& p) { return disk.Identity(p); }) ||
            changed;
  if (changed && !SaveSeenRecord(disk, run.seen)) {
    ReportUnsavedRecord(run);
  }
}

bool PackRep(RunContext& run, std::string_view fingerprint) {
  platform::Disk& disk = run.platform.disk;
  common::Console& con = run.console;
  const std::string& repNative = run.repPacketNative;
  const std::string kept = KeptCopyPath(repNative);
  // The packet is looked at from the start directory, where its path was
  // resolved for the pack command.
  std::optional<platform::FileIdentity> before = disk.Identity(run.RepPacketFile);
  con.ConsolePrint("", true);
  con.ConsolePrint("Packing " + run.RepPacketPath + run.RepPacketName + ".REP ... ", false);
  auto notPacked = [&] {
    con.ConsolePrint("Not successful", true);
    AppendLogLine(run, "     Conversion not successful.");
  };
  // After the settling, a pack still pending is a failed one whose copy
  // could not be put back: that copy is the packet as it was, and nothing
  // is packed until it is back. Any other copy still there is stale.
  bool keepCopy = HasPendingPack(run.seen, repNative);
  bool copied = !keepCopy &&
                (!before || (disk.RemoveOwnFile(kept) && disk.CopyFile(run.RepPacketFile, kept)));
  bool packed = false;
  bool ranCommand = false;
  if (keepCopy) {
    notPacked();
    ReportLine(run, "ERROR -- " + run.RepPacketFile + " cannot be put back; it is kept as " + kept +
                        ": nothing packed.");
  } else if (!copied || !RecordIntent(&run.seen, repNative, before, fingerprint) ||
             !SaveSeenRecord(disk, run.seen)) {
    // Packing unguarded could lose the earlier packet or double this one.
    notPacked();
    ReportLine(run, "ERROR -- " +
                        (copied ? std::string(kSeenRecordName) : "A copy of " + run.RepPacketFile) +
                        " cannot be written: nothing packed.");
  } else if (!disk.ChangeDir(kRepWorkDir)) {
    notPacked();
  } else {
    platform::RunResult result =
        RunArchiver(run, run.Settings.PackCommand, run.RepPacketFile, repNative);
    ranCommand = result.started;
    (void)disk.ChangeDir("..");  // the parent of a directory just entered
    std::optional<platform::FileIdentity> after = disk.Identity(run.RepPacketFile);
    bool changed = after.has_value() && (!before.has_value() || *before != *after);
    packed = result.started && result.exitCode == 0 && !result.timedOut && changed;
    if (packed) {
      con.ConsolePrint("Done", true);
      // The copy goes while the record still shows the pack pending, so a
      // copy left by a run cut off is always one the record points to.
      if (before) (void)disk.RemoveOwnFile(kept);
      if (!RecordPack(&run.seen, repNative, before, *after, fingerprint) ||
          !SaveSeenRecord(disk, run.seen)) {
        ReportUnsavedRecord(run);
      }
    } else {
      notPacked();
      if (result.started && (result.exitCode != 0 || result.timedOut)) {
        ReportLine(run, "ERROR -- Pack command \"" +
                            std::string(platform::TextBeforePlaceholder(run.Settings.PackCommand)) +
                            " " + run.RepPacketFile + "\" " + ArchiverEnd(result) + ".");
      }
      // A packet the command did not touch stays as it is, so its record
      // still holds. One it changed is put back; the record says first that
      // the pack failed, so a run ended meanwhile is settled right.
      if (changed || (before && !after)) {
        MarkPackFailed(&run.seen, repNative);
        (void)SaveSeenRecord(disk, run.seen);  // failing, the put-back below still runs
        keepCopy = !PutBack(run, before.has_value(), kept);
      }
    }
  }
  if (!packed) {
    // A copy that could not be put back stays with the failed pack in the
    // record, for the next run to try again; any other goes first, as above.
    if (before && !keepCopy) (void)disk.RemoveOwnFile(kept);
    // A pack command ended by a signal leaves its temporary file, which no
    // later run looks for: the record no longer shows this pack.
    if (ranCommand) RemovePackLeftovers(run, repNative, keepCopy);
    if (!keepCopy) DropIntent(&run.seen, repNative);
    // Failing, the intent is settled by the next run, the packet as it was.
    (void)SaveSeenRecord(disk, run.seen);
  }
  RemoveWorkDirectories(run);
  con.ConsolePrint("", true);
  con.ConsolePrint(packed ? "Conversion completed." : "Conversion not successful.", true);
  return packed;
}

}  // namespace velk::converter
