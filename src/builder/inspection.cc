// Packet inspection: unpacking, reading both packets and the inspection's
// error screens.
#include "builder/inspection.h"

#include <algorithm>
#include <array>
#include <optional>

#include "builder/edited_config.h"
#include "common/config.h"
#include "common/dos_text.h"
#include "common/qwk_net_status.h"
#include "platform/file_part.h"
#include "platform/inside_dir.h"

namespace velk::builder {

namespace {

constexpr std::string_view kMarkerText =
    "This directory was made by velkcfg, which deletes every file in it.\r\n";

// Esc quits, F1 goes back to the setup screen; where the screen goes on,
// F10 and Enter do. Every other key is ignored.
Next WaitOnScreenKeys(Toolkit& toolkit, bool goesOn = false) {
  for (;;) {
    std::string key = toolkit.ReadKey();
    if (key == keys::kEsc) {
      toolkit.QuitBuilder();
      return Next::kQuit;
    }
    if (key == keys::kF1) return Next::kSetup;
    if (goesOn && (key == keys::kF10 || key == keys::kEnter)) return Next::kTagline;
  }
}

Next PacketMissingScreen(Toolkit& toolkit, const std::string& packetFile) {
  toolkit.SetColour(kNormal);
  toolkit.PrintAt(10, 10, "ERROR!  File " + packetFile + " cannot be found!", true);
  toolkit.PrintAt(13, 10, "Press <F1> for previous screen, <Esc> to quit.", false);
  return WaitOnScreenKeys(toolkit);
}

// `controlFilesOff`: the host packet unpacked (its MESSAGES.DAT is there)
// but brought neither CONTROL.DAT nor NETFLAGS.DAT, which is what a hub sends
// to an account whose control files are switched off.
Next ControlMissingScreen(Toolkit& toolkit, const std::string& packetName, int column,
                          bool controlFilesOff) {
  toolkit.SetColour(kNormal);
  toolkit.PrintAt(10, 10, "ERROR!  CONTROL.DAT File cannot be found!", true);
  toolkit.PrintAt(11, 10, packetName + ".QWK may not have unpacked properly.", true);
  toolkit.PrintAt(12, 10, "A CONTROL.DAT file is needed to proceed.", true);
  toolkit.PrintAt(13, 1, "", true);
  toolkit.PrintAt(14, 10, "Likely causes: Faulty UNPACK command.", true);
  toolkit.PrintAt(15, column, "Unpacking utility not in DOS path.", true);
  toolkit.PrintAt(16, column, "Insufficient space on current drive.", true);
  toolkit.PrintAt(17, column, "QWK packet may be special net packet with no CONTROL.DAT.", true);
  int pressRow = 20;
  if (controlFilesOff) {
    int row = 18;
    for (const std::string& line : common::ControlFilesOffHint(packetName)) {
      toolkit.PrintAt(row++, column, line, true);
    }
    pressRow = row + 1;
  }
  toolkit.PrintAt(pressRow, 15, "Press <F1> for previous screen, <Esc> to quit.", true);
  return WaitOnScreenKeys(toolkit);
}

// The hub takes only REP packets named after its QWK ID, and velk names the
// host's REP packets after the host packet name: told here, with the way
// back to the setup screen to change the name.
Next QwkIdWarningScreen(Toolkit& toolkit, std::string_view qwkId) {
  toolkit.SetColour(kNormal);
  const std::array<std::string, 2> warning = common::QwkIdWarning(qwkId);
  toolkit.PrintAt(10, 10, warning[0], true);
  toolkit.PrintAt(11, 10, warning[1], true);
  toolkit.PrintAt(13, 10, "Press <F10> to go on, <F1> for previous screen, <Esc> to quit.", false);
  return WaitOnScreenKeys(toolkit, true);
}

enum class WorkDir { kReady, kNotOurs, kUnusable, kInUse };

Next WorkDirScreen(Toolkit& toolkit, WorkDir problem) {
  toolkit.SetColour(kNormal);
  if (problem == WorkDir::kInUse) {
    toolkit.PrintAt(10, 10, "ERROR!  VELK or another VELKCFG is working in this directory.", true);
    toolkit.PrintAt(11, 10, "Its work directory is left to it; nothing was unpacked.", true);
    toolkit.PrintAt(12, 10, "Try again when it is done, or start VELKCFG elsewhere.", true);
  } else if (problem == WorkDir::kNotOurs) {
    toolkit.PrintAt(10, 10, "ERROR!  Directory work was not made by VELKCFG.", true);
    toolkit.PrintAt(11, 10, "VELKCFG empties its work directory before use, so this one", true);
    toolkit.PrintAt(12, 10, "is left untouched. Move it, or start VELKCFG elsewhere.", true);
  } else {
    toolkit.PrintAt(10, 10, "ERROR!  Directory work cannot be made or entered.", true);
    toolkit.PrintAt(11, 10, "Nothing was unpacked. A file named work may be in the way,", true);
    toolkit.PrintAt(12, 10, "or the current directory may be write-protected.", true);
  }
  toolkit.PrintAt(14, 10, "Press <F1> for previous screen, <Esc> to quit.", false);
  return WaitOnScreenKeys(toolkit);
}

// Writes the marker into the current (work) directory.
bool WriteMarker(platform::Disk& disk) { return disk.ReplaceFile(kWorkMarker, kMarkerText); }

// Enters the work directory, emptied; on kReady the current directory is
// the work directory. A "work" without the marker is somebody else's and is
// not touched; a work directory that cannot be entered is never replaced by
// the start directory.
WorkDir EnterWorkDir(platform::Disk& disk) {
  if (disk.DirectoryExists(kWorkDir)) {
    std::string marker = std::string(kWorkDir) + "\\" + std::string(kWorkMarker);
    if (!disk.FileExists(marker)) return WorkDir::kNotOurs;
    // Files left by an earlier pass; failures show up later as a missing
    // CONTROL.DAT or stale files, which the unpacker overwrites.
    if (disk.HasFiles(kWorkDir)) (void)disk.DeleteFiles(kWorkDir);
  } else if (!disk.MakeDir(kWorkDir)) {
    return WorkDir::kUnusable;
  }
  const std::string start = disk.CurrentDir();
  if (!disk.ChangeDir(kWorkDir) || disk.CurrentDir() == start) return WorkDir::kUnusable;
  if (!WriteMarker(disk)) {
    (void)disk.ChangeDir("..");  // the start directory, which it was entered from
    return WorkDir::kUnusable;
  }
  return WorkDir::kReady;
}

// Empties the work directory between the packets and puts the marker back.
void EmptyWorkDir(platform::Disk& disk, bool keepMarker) {
  (void)disk.DeleteFiles(".");              // leftovers are overwritten or removed on the next pass
  if (keepMarker) (void)WriteMarker(disk);  // without it the next pass refuses the directory
}

// Unpacks one packet and reads its CONTROL.DAT and the QWK ID in it; false
// when that file is missing after unpacking. `controlBytes` gets the file.
bool UnpackAndRead(Toolkit& toolkit, const std::string& unpack, const std::string& packetFile,
                   const std::string& nativeFile, common::ControlDat* control,
                   std::optional<std::string>* qwkId, std::string* controlBytes = nullptr) {
  platform::Platform& services = toolkit.platform();
  platform::Command command = BuildUnpackCommand(unpack, packetFile);
  command.packetArgument = nativeFile;
  // The exit code is not looked at: a failed unpack shows as a missing CONTROL.DAT.
  (void)services.runner.Run(command, services.disk.CurrentDir());
  // A link in the work directory counts as no file.
  if (!services.disk.FileExists("Control.dat", platform::Links::kRefuse)) return false;
  std::string bytes;
  // An unreadable file reads as an empty one: no sysop, one empty conference.
  if (!common::ReadWholeFile(services.disk, "Control.dat", &bytes)) bytes.clear();
  *control = common::ReadControlDat(bytes);
  *qwkId = common::ReadControlQwkId(bytes);
  if (controlBytes != nullptr) *controlBytes = std::move(bytes);
  return true;
}

// DOOR.ID of the unpacked packet, when it is a regular file of a size a
// DOOR.ID has: one of a few lines; a larger one is taken as none.
std::optional<std::string> ReadDoorIdFile(platform::Disk& disk) {
  constexpr int64_t kLargest = 64 * 1024;
  std::string bytes;
  if (platform::ReadFilePart(disk, "Door.id", platform::Links::kRefuse, kLargest,
                             platform::Longer::kRefuse, &bytes) != platform::PartRead::kRead) {
    return std::nullopt;
  }
  return bytes;
}

// Either table: numbers and names in file order, every other field as new.
template <typename Table>
Table MakeTable(const common::ControlDat& control) {
  Table table(control.conferences.size());
  for (size_t position = 0; position < table.size(); ++position) {
    table[position].number = control.conferences[position].first;
    table[position].name = control.conferences[position].second;
  }
  return table;
}

}  // namespace

NodeConferenceTable MakeNodeTable(const common::ControlDat& control) {
  return MakeTable<NodeConferenceTable>(control);
}

HostConferenceTable MakeHostTable(const common::ControlDat& control) {
  return MakeTable<HostConferenceTable>(control);
}

std::string ScanNetStatus(platform::Disk& disk, HostConferenceTable& table) {
  if (table.empty()) return {};
  std::string bytes = common::ScanHostNetStatus(disk, "NetFlags.DAT", "Messages.DAT");
  size_t last = std::min(bytes.size(), table.size());
  for (size_t position = 0; position < last; ++position)
    table[position].netStatus = bytes[position];
  return bytes;
}

platform::Command BuildUnpackCommand(std::string_view unpackCommand, std::string_view packetFile) {
  platform::Command command;
  std::string_view front = platform::TextBeforePlaceholder(unpackCommand);
  std::string_view behind;
  size_t open = unpackCommand.find('[');
  if (open != std::string_view::npos && open + 6 < unpackCommand.size()) {
    behind = common::TrimLeft(unpackCommand.substr(open + 6));
  }
  command.programWords = platform::SplitCommandWords(front);
  command.packetFile = std::string(packetFile);
  command.extraWords = platform::SplitCommandWords(behind);
  command.dosText = std::string(front) + std::string(packetFile) + std::string(behind) + " > NUL";
  return command;
}

Next RunInspection(Toolkit& toolkit, BuilderState& state) {
  platform::Disk& disk = toolkit.platform().disk;
  const SetupValues& setup = state.setup;

  toolkit.SetColour(kNormal);
  toolkit.ClearWorkArea();
  toolkit.ShowCursor(false);
  toolkit.MoveTo(5, 15);
  // One builder at a time uses the work directory of this start directory;
  // the lock is held until the inspection has left and removed it.
  bool held = false;
  std::unique_ptr<platform::Lock> lock = disk.LockDirectory(".", &held);
  if (!lock) return WorkDirScreen(toolkit, held ? WorkDir::kInUse : WorkDir::kUnusable);
  // Relative packet paths count from the start directory, as for the
  // converter, so both are looked at before the work directory is entered.
  std::string nodePacket = setup.nodePath + setup.nodePacketName + ".QWK";
  std::string hostPacket = setup.hostPath + setup.hostPacketName + ".QWK";
  bool nodeThere = disk.FileExists(nodePacket);
  bool hostThere = disk.FileExists(hostPacket);
  std::string nodeNative = disk.NativePath(nodePacket);
  std::string hostNative = disk.NativePath(hostPacket);
  WorkDir work = EnterWorkDir(disk);
  if (work != WorkDir::kReady) return WorkDirScreen(toolkit, work);
  platform::InsideDir inside = platform::InsideDir::AlreadyEntered(disk);

  toolkit.Print("Reading NODE CONTROL.DAT file ...", false);
  if (!nodeThere) {
    return PacketMissingScreen(toolkit, nodePacket);
  }
  common::ControlDat node;
  std::optional<std::string> nodeId;  // the node's own ID names nothing here
  if (!UnpackAndRead(toolkit, setup.unpackCommand, nodePacket, nodeNative, &node, &nodeId)) {
    return ControlMissingScreen(toolkit, setup.nodePacketName, 25, false);
  }
  state.nodeTable = MakeNodeTable(node);
  state.nodeSysop = node.sysop;
  EmptyWorkDir(disk, true);
  toolkit.Print(" DONE", true);

  toolkit.MoveTo(toolkit.console().Row(), 15);
  toolkit.SetColour(kNormal);
  toolkit.Print("Reading HOST CONTROL.DAT file ...", false);
  if (!hostThere) {
    return PacketMissingScreen(toolkit, hostPacket);
  }
  common::ControlDat host;
  std::optional<std::string> hostId;
  if (!UnpackAndRead(toolkit, setup.unpackCommand, hostPacket, hostNative, &host, &hostId,
                     &state.hostControlBytes)) {
    // Links in the work directory count as no file, as for CONTROL.DAT.
    bool controlFilesOff = disk.FileExists("Messages.DAT", platform::Links::kRefuse) &&
                           !disk.FileExists("NetFlags.DAT", platform::Links::kRefuse);
    return ControlMissingScreen(toolkit, setup.hostPacketName, 20, controlFilesOff);
  }
  state.hostTable = MakeHostTable(host);
  state.hostSysop = host.sysop;
  state.hostNetFlagsFile = disk.FileExists("NetFlags.DAT", platform::Links::kRefuse);
  state.hostNetStatus = ScanNetStatus(disk, state.hostTable);
  state.hostDoorId = ReadDoorIdFile(disk);
  EmptyWorkDir(disk, false);
  toolkit.Print(" DONE", true);

  inside.Leave();
  if (!disk.RemoveDir(kWorkDir)) {
    // Something the unpacker made (a folder) keeps it; mark it again so the
    // next run still knows it as its own.
    (void)disk.ReplaceFile(std::string(kWorkDir) + "\\" + std::string(kWorkMarker), kMarkerText);
  }
  // The configuration file started from marks and pairs the new tables.
  state.leftOut.clear();
  if (state.edited) state.leftOut = CarryPairs(*state.edited, state.nodeTable, state.hostTable);
  if (hostId && !common::SameQwkId(*hostId, setup.hostPacketName)) {
    Next next = QwkIdWarningScreen(toolkit, *hostId);
    if (next != Next::kTagline) return next;
  }
  return state.leftOut.empty() ? Next::kTagline : Next::kLeftOut;
}

}  // namespace velk::builder
