// The confirm screen and the writing of the configuration files.
#include "builder/confirm_screen.h"

#include "builder/config_writer.h"
#include "builder/subscription_screen.h"
#include "common/config.h"
#include "common/dos_text.h"

namespace velk::builder {

namespace {

constexpr std::string_view kPressAKey = "-------- Press a key to continue --------";

// The notes after a file was written, from the cursor's row on, at column 5.
void PrintNotes(Toolkit& toolkit, const std::string& packetName) {
  const std::string lines[] = {
      "The " + packetName + ".CFG file just created may be edited with any ascii",
      "text editor.  If you wish to have individualized taglines for each",
      "conference, or change handling of private messages on a conference",
      "by conference basis, you must edit this file.  Please see VELK",
      " documentation for further information.",
  };
  for (const std::string& line : lines) toolkit.PrintAt(toolkit.console().Row(), 5, line, true);
}

enum class Written { kFailed, kNew, kOldKept };

// Writes one file at the cursor's "WRITING FILE ... " and reports it. A
// file of that name is first kept as NAME.BAK (an older one replaced), so
// one slip in the builder never loses a working configuration; when it
// cannot be kept, or the new file cannot be written, nothing is replaced.
Written WriteConfig(Toolkit& toolkit, const std::string& packetName, const std::string& text) {
  platform::Disk& disk = toolkit.platform().disk;
  const std::string name = packetName + ".CFG";
  const std::string backup = packetName + ".BAK";
  bool exists = disk.FileExists(name);
  std::string old;
  bool kept = !exists || (common::ReadWholeFile(disk, name, &old) && disk.ReplaceFile(backup, old));
  bool ok = kept && disk.ReplaceFile(name, text);
  toolkit.Print(ok ? "DONE" : "FAILED", true);
  toolkit.Print("", true);
  if (ok) {
    PrintNotes(toolkit, packetName);
  } else {
    std::string problem = kept ? " could not be written." : " could not be kept as " + backup + ".";
    toolkit.PrintAt(toolkit.console().Row(), 5, "ERROR!  " + name + problem, true);
    toolkit.PrintAt(toolkit.console().Row(), 5,
                    "No file was changed; check the directory and its free space.", true);
  }
  if (!ok) return Written::kFailed;
  return exists ? Written::kOldKept : Written::kNew;
}

void Pause(Toolkit& toolkit, int row) {
  toolkit.PrintAt(row, 20, kPressAKey, false);
  (void)toolkit.ReadKey();  // any key goes on
}

// The pause one row below the cursor; the row under it says where the old
// file went, so the rows above stay as they were.
void PauseAfterWriting(Toolkit& toolkit, const std::string& packetName, Written written) {
  toolkit.Print("", true);
  int row = toolkit.console().Row();
  if (written == Written::kOldKept) {
    toolkit.PrintAt(row + 1, 5, "The old " + packetName + ".CFG is kept as " + packetName + ".BAK.",
                    false);
  }
  Pause(toolkit, row);
}

Next End(Toolkit& toolkit) {
  toolkit.SetColour(kNormal);
  toolkit.ClearWorkArea();
  toolkit.QuitBuilder();
  return Next::kQuit;
}

void OfferSecondFile(Toolkit& toolkit, const BuilderState& state) {
  const std::string& host = state.setup.hostPacketName;
  const std::string& node = state.setup.nodePacketName;
  toolkit.SetColour(kNormal);
  toolkit.ClearWorkArea();
  toolkit.PrintAt(
      5, 5, "One or more of your chosen conferences in " + host + ".QWK packet have not", true);
  toolkit.PrintAt(6, 5, "received net status from the host sysop.  If you can get the host sysop",
                  true);
  toolkit.PrintAt(7, 5, "to grant net status in all your selected conferences, you can use the",
                  true);
  toolkit.PrintAt(8, 5, host + ".CFG file we have just created to process mail in both directions.",
                  true);
  if (common::DosUpper(node) == common::DosUpper(host)) {
    // Both files would have one name: the second would replace the first.
    toolkit.PrintAt(10, 5, "A second .CFG file cannot be created here: the node and host packets",
                    true);
    toolkit.PrintAt(11, 5, "have the same name, so it would replace " + host + ".CFG.", true);
    Pause(toolkit, 13);
    return;
  }
  toolkit.PrintAt(10, 5, "As an alternative, we can now create a second .CFG file that you can",
                  true);
  toolkit.PrintAt(11, 5, "use for IMPORTING mail from the host.", true);
  toolkit.PrintAt(13, 5, "Do you want to create a second .CFG file?  (Press Y or N) ", false);
  std::string key = toolkit.ReadKey();
  if (key.size() != 1 || common::DosUpper(key) != "Y") return;
  toolkit.ShowCursor(true);
  toolkit.PrintAt(15, 10, "WRITING FILE ... ", false);
  // Shown on the screen either way.
  PauseAfterWriting(toolkit, node, WriteConfig(toolkit, node, MirroredConfigText(state)));
}

}  // namespace

Next RunConfirmScreen(Toolkit& toolkit, BuilderState& state) {
  const std::string& host = state.setup.hostPacketName;
  toolkit.SetColour(kNormal);
  toolkit.ClearWorkArea();
  toolkit.PrintAt(5, 10, "WE'RE NOW READY TO CREATE YOUR " + common::DosUpper(host) + ".CFG FILE",
                  true);
  toolkit.PrintAt(7, 10, "PRESS:  <Enter> or <F10> to proceed", true);
  toolkit.PrintAt(8, 18, "<F1> to return to Conference Selection screen", true);
  toolkit.PrintAt(9, 18, "<Esc> to quit", true);
  for (;;) {
    std::string key = toolkit.ReadKey();
    if (key == keys::kEsc) {
      toolkit.QuitBuilder();
      return Next::kQuit;
    }
    if (key == keys::kF1) return Next::kPairing;
    if (key == keys::kEnter || key == keys::kF10) break;
  }

  toolkit.ShowCursor(true);
  toolkit.PrintAt(11, 10, "WRITING FILE ... ", false);
  bool missing = false;
  std::string text = MainConfigText(state, &missing);
  Written written = WriteConfig(toolkit, host, text);
  if (written != Written::kFailed && !KeepHostCopies(toolkit.platform().disk, state)) {
    toolkit.PrintAt(
        toolkit.console().Row() + 1, 5,
        "ERROR!  " + host + ".DID or " + host + ".CDT could not be written: velk sends no control",
        true);
    toolkit.PrintAt(toolkit.console().Row(), 5, "messages until velkcfg has written them.", true);
  }
  PauseAfterWriting(toolkit, host, written);
  if (written != Written::kFailed && missing) OfferSecondFile(toolkit, state);
  if (written != Written::kFailed) {
    const PairingChanges changes = ChangedHostConferences(state);
    if (!changes.Empty()) RunSubscriptionScreen(toolkit, state, changes);
  }
  return End(toolkit);
}

}  // namespace velk::builder
