// PackRep, the last step of a conversion: the pack command run on a REP
// packet the REP guard watches, and what it made checked.
#include "converter/pack_rep.h"

#include <optional>
#include <vector>

#include "archiver/append_check.h"
#include "archiver/member_names.h"
#include "common/dos_text.h"
#include "common/fingerprint.h"
#include "converter/rep_guard.h"
#include "platform/dos_path.h"
#include "platform/inside_dir.h"

namespace velk::converter {
namespace {

// The files of the REP work directory, which must be current, that a pack
// must carry, at their sizes as written: the message file, and HEADERS.DAT
// when one was written. Appended, each is the earlier member and what
// the file there adds.
std::vector<PackedFile> FilesToPack(RunContext& run) {
  std::vector<PackedFile> files;
  for (const std::string& name : {run.RepPacketName + ".MSG", std::string("HEADERS.DAT")}) {
    std::optional<uint64_t> earlier;
    if (run.appendTo) {
      earlier = name == "HEADERS.DAT" ? run.appendTo->headers
                                      : std::optional<uint64_t>(run.appendTo->messages);
    }
    std::optional<platform::FileIdentity> id = run.platform.disk.Identity(name);
    if (id || earlier) {
      files.push_back({name, earlier.value_or(0) + (id ? static_cast<uint64_t>(id->size) : 0)});
    }
  }
  return files;
}

// Appends the bytes of the file `from` to the file `to` (DOS paths).
bool AppendFileTo(platform::Disk& disk, const std::string& from, const std::string& to) {
  std::unique_ptr<platform::File> in =
      disk.Open(from, platform::OpenMode::kRead, platform::Links::kRefuse);
  std::unique_ptr<platform::File> out =
      disk.Open(to, platform::OpenMode::kReadWrite, platform::Links::kRefuse);
  if (!in || !out) return false;
  std::vector<char> buffer(1 << 20);
  int64_t at = out->Size();
  for (int64_t read = 0;;) {
    const int64_t got = in->ReadAt(read, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    if (!out->WriteAt(at, buffer.data(), static_cast<size_t>(got))) return false;
    read += got;
    at += got;
  }
  (void)in->Close();  // read only
  return out->Close();
}

// Inside the REP work directory: where a packet the append refused is
// unpacked.
constexpr std::string_view kEarlierDir = "EARLIER";

// An append the packet's pkzip could not make (a packet it cannot
// continue, as one an older pkzip made): the earlier members unpacked
// into a directory of their own inside the REP work directory, which must
// be current, the files written there put after theirs, so that the pack
// packs them whole. "" or what went wrong.
std::string MakeWholeForPack(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  const std::string kEarlier(kEarlierDir);
  // One a run ended midway left goes first: only an unpack fills it.
  if (disk.DirectoryExists(kEarlier)) {
    (void)disk.DeleteFiles(kEarlier);  // failing, the MakeDir below fails too
    (void)disk.RemoveDir(kEarlier);
  }
  if (!disk.MakeDir(kEarlier)) return "cannot make " + kEarlier;
  platform::InsideDir inside(disk, kEarlier);
  if (!inside.entered()) return "cannot make " + kEarlier;
  const platform::RunResult unpacked =
      RunArchiver(run, run.Settings.UnpackCommand, run.RepPacketFile, run.repPacketNative);
  inside.Leave();
  std::string fault;
  if (!unpacked.started || unpacked.exitCode != 0 || unpacked.timedOut) {
    ReportUnpackStatus(run, unpacked, run.Settings.UnpackCommand, run.RepPacketFile);
    fault = "could not be unpacked";
  }
  const EarlierRep& earlier = *run.appendTo;
  for (const std::string& name : {run.RepPacketName + ".MSG", std::string("HEADERS.DAT")}) {
    if (!fault.empty()) break;
    const std::optional<uint64_t> size =
        name == "HEADERS.DAT" ? earlier.headers : std::optional<uint64_t>(earlier.messages);
    if (!size) continue;
    const std::string old = std::string(kEarlier) + "\\" + name;
    std::optional<platform::FileIdentity> id = disk.Identity(old);
    if (!id || static_cast<uint64_t>(id->size) != *size) {
      fault = "did not unpack " + name + " at its size";
    } else if ((disk.FileExists(name) && !AppendFileTo(disk, name, old)) ||
               (disk.FileExists(name) && !disk.DeleteFile(name)) || !disk.Rename(old, name)) {
      fault = name + " cannot be written";
    }
  }
  // The other members stay in the packet, which the pack keeps.
  (void)disk.DeleteFiles(kEarlier);
  (void)disk.RemoveDir(kEarlier);
  return fault;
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

// What is wrong with the REP packet an append made, "" when it is the
// packet as it was (its kept copy) with the files `appended` of the REP
// work directory on its members, and carries `files`. Unlike the whole
// pack's check it inflates only the appended bytes and compares the rest,
// so that it costs what was appended.
std::string AppendedRepCheck(RunContext& run, const std::vector<PackedFile>& files,
                             const std::vector<std::string>& appended) {
  platform::Disk& disk = run.platform.disk;
  std::unique_ptr<platform::File> after = disk.Open(run.RepPacketFile, platform::OpenMode::kRead);
  if (!after) return "cannot be opened";
  std::unique_ptr<platform::File> before =
      disk.Open(common::KeptCopyPath(run.repPacketNative), platform::OpenMode::kRead);
  if (!before) return "cannot be checked: its copy as it was cannot be opened";
  std::vector<std::unique_ptr<platform::File>> opened;
  std::vector<archiver::AppendedBytes> bytes;
  for (const std::string& name : appended) {
    opened.push_back(disk.Open(std::string(kRepWorkDir) + "\\" + name, platform::OpenMode::kRead,
                               platform::Links::kRefuse));
    if (!opened.back()) return "cannot be checked: " + name + " cannot be read";
    bytes.push_back({name, opened.back().get()});
  }
  std::vector<archiver::ArchiveMember> members;
  const std::string fault = archiver::AppendedArchiveFault(*before, *after, bytes, &members);
  if (!fault.empty()) return "is not the packet as it was with the new bytes on (" + fault + ")";
  return PackedRepFault(members, files);
}

// The members of the REP packet (at `before`) whose deflate streams need
// not be walked before this append: those the record says the package's
// pkzip ended where they can be continued, when the packet's bytes are
// still the ones velk checked after that append. The packet's bytes, not
// its identity: a packet rewritten in place with its time set back keeps
// its identity, and another archiver's packet of the same size could then
// have a stream continued wrongly, which the check after the append (it
// inflates only the new part) would not see. Hashing the packet costs a
// read at memory speed, a small part of the walk it spares.
std::vector<std::string> KnownEndsOf(RunContext& run,
                                     const std::optional<platform::FileIdentity>& before) {
  const common::RepRecord* rep = nullptr;
  for (const common::RepRecord& r : run.seen.reps) {
    if (r.path == run.repPacketNative) rep = &r;
  }
  if (rep == nullptr || !rep->ends || !before) return {};
  std::unique_ptr<platform::File> file =
      run.platform.disk.Open(run.RepPacketFile, platform::OpenMode::kRead);
  std::optional<std::string> now = file ? common::FingerprintFile(*file) : std::nullopt;
  if (!now || *now != rep->ends->packet) return {};
  return rep->ends->members;
}

// After a good append: the packet's fingerprint and the members whose
// streams are now known to end where they can be continued (those it
// continued or made, and those known before, which it left byte for byte).
std::optional<common::KnownEnds> EndsAfterAppend(RunContext& run,
                                                 const std::vector<std::string>& appended,
                                                 const std::vector<std::string>& known) {
  std::unique_ptr<platform::File> file =
      run.platform.disk.Open(run.RepPacketFile, platform::OpenMode::kRead);
  std::optional<std::string> packet = file ? common::FingerprintFile(*file) : std::nullopt;
  if (!packet) return std::nullopt;
  common::KnownEnds ends{*packet, appended};
  for (const std::string& m : known) {
    bool listed = false;
    for (const std::string& a : appended) listed = listed || platform::DosNameEquals(a, m);
    if (!listed) ends.members.push_back(m);
  }
  return ends;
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
  const std::vector<std::string> known =
      run.appendTo ? KnownEndsOf(run, before) : std::vector<std::string>();
  platform::InsideDir work(disk, kRepWorkDir);
  if (!work.entered()) {
    NotPacked(run);
    GuardAfterPack(run, {false, disk.Identity(run.RepPacketFile), std::nullopt});
    return false;
  }
  const std::vector<PackedFile> files = FilesToPack(run);
  platform::RunResult result;
  std::string whole;  // why an append became a whole pack, or what stopped that
  std::vector<std::string> appended;
  bool packedWhole = !run.appendTo;
  if (run.appendTo) {
    for (const PackedFile& f : files) {
      if (disk.FileExists(f.name)) appended.push_back(f.name);
    }
    result = RunAppend(run, appended, known);
    // Refused (or an archiver that cannot append) with the packet as it was:
    // the earlier messages are unpacked and everything packed whole.
    if (result.started && !result.timedOut && result.exitCode != 0 && !StopRequested(run) &&
        disk.Identity(run.RepPacketFile) == before) {
      AppendLogLine(run, "     " + run.RepPacketPath + run.RepPacketName +
                             ".REP cannot be appended to (exit status " +
                             common::DosNumber(result.exitCode) + "): packed whole.");
      whole = MakeWholeForPack(run);
      packedWhole = true;
      if (whole.empty()) {
        result = RunArchiver(run, run.Settings.PackCommand, run.RepPacketFile, run.repPacketNative);
      }
    }
  } else {
    result = RunArchiver(run, run.Settings.PackCommand, run.RepPacketFile, run.repPacketNative);
  }
  work.Leave();
  const std::optional<platform::FileIdentity> after = disk.Identity(run.RepPacketFile);
  const bool changed = after.has_value() && (!before.has_value() || *before != *after);
  const bool ended = whole.empty() && result.started && result.exitCode == 0 && !result.timedOut;
  // A command may end well and still leave a cut or partial archive: the
  // packet counts only once it opens whole and carries what was written.
  const std::string fault = !(ended && changed) ? ""
                            : packedWhole       ? PackedRepCheck(run, files)
                                                : AppendedRepCheck(run, files, appended);
  const bool packed = ended && changed && fault.empty();
  if (packed) {
    run.console.ConsolePrint("Done", true);
  } else {
    NotPacked(run);
    const std::string command =
        "ERROR -- Pack command \"" +
        std::string(platform::TextBeforePlaceholder(run.Settings.PackCommand)) + " " +
        run.RepPacketFile + "\" ";
    if (!whole.empty()) {
      ReportLine(run, "ERROR -- " + run.RepPacketFile + " " + whole + ": not packed.");
    } else if (result.started && !ended) {
      ReportLine(run, command + ArchiverEnd(result) + ".");
    } else if (!fault.empty()) {
      ReportLine(run, command + ArchiverEnd(result) + ", but " + run.RepPacketFile + " " + fault +
                          ": not packed.");
    }
  }
  std::optional<common::KnownEnds> ends;
  if (packed && !packedWhole) ends = EndsAfterAppend(run, appended, known);
  GuardAfterPack(run, {packed, after, ends});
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
  const std::string earlier = std::string(kRepWorkDir) + "\\" + std::string(kEarlierDir);
  if (disk.DirectoryExists(earlier)) {
    (void)disk.DeleteFiles(earlier);
    (void)disk.RemoveDir(earlier);
  }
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
