// PackRep, the last step of a conversion, with what guards the REP packet
// during it: the record's intent and the kept copy.
#include "converter/pack_rep.h"

#include <optional>
#include <vector>

#include "archiver/member_names.h"
#include "common/dos_text.h"
#include "converter/leftovers.h"
#include "converter/seen_record.h"
#include "platform/dos_path.h"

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

// The files of the REP work directory, which must be current, that a pack
// must carry, at their sizes as written: the message file, and HEADERS.DAT
// when one was written.
std::vector<PackedFile> FilesToPack(RunContext& run) {
  std::vector<PackedFile> files;
  for (const std::string& name : {run.RepPacketName + ".MSG", std::string("HEADERS.DAT")}) {
    if (std::optional<platform::FileIdentity> id = run.platform.disk.Identity(name)) {
      files.push_back({name, static_cast<uint64_t>(id->size)});
    }
  }
  return files;
}

// What is wrong with the REP packet a pack command made, "" when it opens
// whole and carries `files`.
std::string PackedRepCheck(RunContext& run, const std::vector<PackedFile>& files) {
  std::unique_ptr<platform::File> file =
      run.platform.disk.Open(run.RepPacketFile, platform::OpenMode::kRead);
  if (!file) return "cannot be opened";
  std::vector<archiver::ArchiveMember> members;
  std::string err;
  if (!run.readArchive(*file, &members, &err)) return "does not open as an archive (" + err + ")";
  return PackedRepFault(members, files);
}

}  // namespace

std::string PackedRepFault(const std::vector<archiver::ArchiveMember>& members,
                           const std::vector<PackedFile>& files) {
  for (const PackedFile& want : files) {
    // The last of a name is the one an unpack leaves; an outside archiver
    // may have stored it in another case or under a directory.
    const archiver::ArchiveMember* found = nullptr;
    for (const archiver::ArchiveMember& m : members) {
      if (platform::DosNameEquals(archiver::MemberBaseName(m.name), want.name)) found = &m;
    }
    if (found == nullptr) return "holds no " + want.name;
    if (found->size != want.size) {
      return "holds " + want.name + " of " + common::DosNumber(static_cast<int64_t>(found->size)) +
             " bytes, not " + common::DosNumber(static_cast<int64_t>(want.size));
    }
  }
  return "";
}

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
  // is packed until it is back.
  bool keepCopy = HasPendingPack(run.seen, repNative);
  // A copy no record explains may be the only one of the packet as it was:
  // it is never replaced, so nothing is packed until the sysop has chosen.
  const bool unexplained = !keepCopy && disk.Exists(kept);
  keepCopy = keepCopy || unexplained;
  // The intent first, then the copy: a copy a run ended meanwhile leaves is
  // always one the record points to.
  const bool intended = !keepCopy && RecordIntent(&run.seen, repNative, before, fingerprint) &&
                        SaveSeenRecord(disk, run.seen);
  const bool copied =
      intended && (!before || (disk.RemoveOwnFile(kept) && disk.CopyFile(run.RepPacketFile, kept)));
  bool packed = false;
  bool ranCommand = false;
  if (unexplained) {
    notPacked();
    ReportLine(run, "ERROR -- " + UnexplainedCopyLine(repNative, kept));
  } else if (keepCopy) {
    notPacked();
    ReportLine(run, "ERROR -- " + run.RepPacketFile + " cannot be put back; it is kept as " + kept +
                        ": nothing packed.");
  } else if (!copied) {
    // Packing unguarded could lose the earlier packet or double this one.
    notPacked();
    ReportLine(run,
               "ERROR -- " +
                   (intended ? "A copy of " + run.RepPacketFile : std::string(kSeenRecordName)) +
                   " cannot be written: nothing packed.");
  } else if (!disk.ChangeDir(kRepWorkDir)) {
    notPacked();
  } else {
    const std::vector<PackedFile> files = FilesToPack(run);
    ranCommand = true;
    platform::RunResult result =
        RunArchiver(run, run.Settings.PackCommand, run.RepPacketFile, repNative);
    (void)disk.ChangeDir("..");  // the parent of a directory just entered
    std::optional<platform::FileIdentity> after = disk.Identity(run.RepPacketFile);
    bool changed = after.has_value() && (!before.has_value() || *before != *after);
    bool ended = result.started && result.exitCode == 0 && !result.timedOut;
    // A command may end well and still leave a cut or partial archive: the
    // packet counts only once it opens whole and carries what was written.
    std::string fault = ended && changed ? PackedRepCheck(run, files) : "";
    packed = ended && changed && fault.empty();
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
      std::string command = "ERROR -- Pack command \"" +
                            std::string(platform::TextBeforePlaceholder(run.Settings.PackCommand)) +
                            " " + run.RepPacketFile + "\" ";
      if (result.started && !ended) {
        ReportLine(run, command + ArchiverEnd(result) + ".");
      } else if (!fault.empty()) {
        ReportLine(run, command + ArchiverEnd(result) + ", but " + run.RepPacketFile + " " + fault +
                            ": not packed.");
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
    // A pack command ended by a signal (the OOM killer, a kill of its own)
    // leaves its temporary file, which no later run looks for once the
    // record no longer shows this pack: it goes now, under the lock.
    if (ranCommand) RemovePackLeftovers(run, repNative);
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
