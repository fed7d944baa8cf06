// PackRep: the last step of a conversion.
#include "converter/pack.h"

#include <optional>

namespace velk::converter {

void RemoveWorkDirectories(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  // Nothing is left to save in them; what cannot go stays for the next run,
  // which empties them first.
  if (disk.HasFiles(kRepWorkDir)) (void)disk.DeleteFiles(kRepWorkDir);
  (void)disk.DeleteFiles(kQwkWorkDir);
  (void)disk.RemoveDir(kQwkWorkDir);
  (void)disk.RemoveDir(kRepWorkDir);
}

bool PackRep(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  common::Console& con = run.console;
  // The packet is looked at from the start directory, where its path was
  // resolved for the pack command.
  std::optional<platform::FileIdentity> before = disk.Identity(run.RepPacketFile);
  bool entered = disk.ChangeDir(kRepWorkDir);
  con.ConsolePrint("", true);
  con.ConsolePrint("Packing " + run.RepPacketPath + run.RepPacketName + ".REP ... ", false);
  bool packed = false;
  if (entered) {
    (void)RunArchiver(run, run.Settings.PackCommand, run.RepPacketFile, run.repPacketNative);
    (void)disk.ChangeDir("..");  // the parent of a directory just entered
    std::optional<platform::FileIdentity> after = disk.Identity(run.RepPacketFile);
    packed = after.has_value() && (!before.has_value() || *before != *after);
  }
  if (packed) {
    con.ConsolePrint("Done", true);
  } else {
    con.ConsolePrint("Not successful", true);
    AppendLogLine(run, "     Conversion not successful.");
  }
  RemoveWorkDirectories(run);
  con.ConsolePrint("", true);
  con.ConsolePrint("Conversion completed.", true);
  return packed;
}

}  // namespace velk::converter
