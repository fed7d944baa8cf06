// PackRep, the last step of a conversion: the pack command run on a REP
// packet the REP guard watches, and what it made checked.
#include "converter/pack_rep.h"

#include <optional>
#include <vector>

#include "archiver/member_names.h"
#include "common/dos_text.h"
#include "converter/rep_guard.h"
#include "platform/dos_path.h"

namespace velk::converter {
namespace {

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

void NotPacked(RunContext& run) {
  run.console.ConsolePrint("Not successful", true);
  AppendLogLine(run, "     Conversion not successful.");
}

// The pack command run in the REP work directory on a guarded packet, what
// it made checked, and the guard told how it ended: "Done", or "Not
// successful" and the line saying why.
bool PackGuarded(RunContext& run, const std::optional<platform::FileIdentity>& before) {
  platform::Disk& disk = run.platform.disk;
  if (!disk.ChangeDir(kRepWorkDir)) {
    NotPacked(run);
    GuardAfterPack(run, {false, disk.Identity(run.RepPacketFile)});
    return false;
  }
  const std::vector<PackedFile> files = FilesToPack(run);
  const platform::RunResult result =
      RunArchiver(run, run.Settings.PackCommand, run.RepPacketFile, run.repPacketNative);
  (void)disk.ChangeDir("..");  // the parent of a directory just entered
  const std::optional<platform::FileIdentity> after = disk.Identity(run.RepPacketFile);
  const bool changed = after.has_value() && (!before.has_value() || *before != *after);
  const bool ended = result.started && result.exitCode == 0 && !result.timedOut;
  // A command may end well and still leave a cut or partial archive: the
  // packet counts only once it opens whole and carries what was written.
  const std::string fault = ended && changed ? PackedRepCheck(run, files) : "";
  const bool packed = ended && changed && fault.empty();
  if (packed) {
    run.console.ConsolePrint("Done", true);
  } else {
    NotPacked(run);
    const std::string command =
        "ERROR -- Pack command \"" +
        std::string(platform::TextBeforePlaceholder(run.Settings.PackCommand)) + " " +
        run.RepPacketFile + "\" ";
    if (result.started && !ended) {
      ReportLine(run, command + ArchiverEnd(result) + ".");
    } else if (!fault.empty()) {
      ReportLine(run, command + ArchiverEnd(result) + ", but " + run.RepPacketFile + " " + fault +
                          ": not packed.");
    }
  }
  GuardAfterPack(run, {packed, after});
  return packed;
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

bool PackRep(RunContext& run, std::string_view fingerprint) {
  common::Console& con = run.console;
  // The packet is looked at from the start directory, where its path was
  // resolved for the pack command.
  const std::optional<platform::FileIdentity> before =
      run.platform.disk.Identity(run.RepPacketFile);
  con.ConsolePrint("", true);
  con.ConsolePrint("Packing " + run.RepPacketPath + run.RepPacketName + ".REP ... ", false);
  const std::string refusal = GuardBeforePack(run, before, fingerprint);
  const bool packed = refusal.empty() && PackGuarded(run, before);
  if (!refusal.empty()) {
    NotPacked(run);
    ReportLine(run, refusal);
  }
  RemoveWorkDirectories(run);
  con.ConsolePrint("", true);
  con.ConsolePrint(packed ? "Conversion completed." : "Conversion not successful.", true);
  return packed;
}

}  // namespace velk::converter
