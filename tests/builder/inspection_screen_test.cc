// The packet inspection run against a memory disk and a fake unpacker: the
// work directory, the commands, the tables, and the error screens.
#include <gtest/gtest.h>

#include "builder/inspection.h"
#include "builder_world.h"
#include "common/dos_text.h"

namespace velk::builder {
namespace {

using test_support::BuilderWorld;
using test_support::ControlDatText;
using test_support::RowText;

// Runs the packet inspection against an in-memory disk, runner, keyboard and screen. A test puts
// packets and leftovers on the disk, queues keys, calls RunInspection, then checks the returned
// step, the recorded commands, the tables in the state, the screen rows and what is left on the
// disk. Keys must be queued before the call, because the run reads them as it goes; with none
// left, the screens behave as if Esc had been pressed.
struct Inspection {
  BuilderWorld w;
  // Built from w.platform, so w must stay declared above it: members are initialised in
  // declaration order.
  Toolkit t{w.platform};
  BuilderState state;

  Inspection() {
    t.StartUp();
    // Filled by position: pack command, unpack command, node name and path, host name and path.
    // Name and ".QWK" are appended straight to the path, hence the closing backslash: "\QWK\" and
    // "NODE" give "\QWK\NODE.QWK", which the disk holds as /QWK/NODE.QWK.
    state.setup = {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "NODE", "\\QWK\\", "HOST", "\\QWK\\"};
  }
  void AddNode() {
    // The sysop line carries a title after a comma; the state is expected to keep the part before
    // it, "Node Sysop".
    w.AddPacket("/QWK/NODE.QWK",
                {{"CONTROL.DAT", ControlDatText("Node Sysop,Sysop", {{0, "MAIN"}, {1, "GENERAL"}})},
                 {"MESSAGES.DAT", std::string(128, ' ')}});
  }
  // The flag string needs its explicit length of 2, since it starts with a NUL and would otherwise
  // be empty. An argument replaces the default, so a test passing other files gets a host packet
  // without NETFLAGS.DAT.
  void AddHost(test_support::PacketFiles extra = {{"NETFLAGS.DAT", std::string("\x00\x01", 2)}}) {
    // Lower case here and upper case in the node packet, so that the lookup of CONTROL.DAT is
    // tried with both.
    test_support::PacketFiles files = {
        {"control.dat", ControlDatText("Host Sysop", {{0, "MAIN"}, {12, "General"}})}};
    files.insert(files.end(), extra.begin(), extra.end());
    w.AddPacket("/QWK/HOST.QWK", files);
  }
};

TEST(Inspection, ReadsBothPacketsInItsOwnWorkDirectory) {
  Inspection r;
  r.AddNode();
  r.AddHost();
  // Lies beside the work directory, to show that the clean-up does not reach into the start
  // directory.
  r.w.disk.AddFile("/bbs/keep.txt", "mine");
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kTagline);

  // Fatal on a mismatch, because the lines below index both calls.
  ASSERT_EQ(r.w.runner.Calls().size(), 2u);
  const platform::Command& node = r.w.runner.Calls()[0].command;
  EXPECT_EQ(node.dosText, "PKUNZIP \\QWK\\NODE.QWK > NUL");
  // The command is recorded in two forms: the whole DOS line with [FILE] replaced and "> NUL"
  // added, and the program words apart from the packet name.
  EXPECT_EQ(node.programWords, std::vector<std::string>{"PKUNZIP"});
  EXPECT_EQ(node.packetFile, "\\QWK\\NODE.QWK");
  EXPECT_EQ(r.w.runner.Calls()[0].cwd, "/bbs/work");
  EXPECT_EQ(r.w.runner.Calls()[1].command.dosText, "PKUNZIP \\QWK\\HOST.QWK > NUL");
  EXPECT_EQ(r.w.runner.Calls()[1].cwd, "/bbs/work");

  EXPECT_EQ(r.state.nodeSysop, "Node Sysop");
  EXPECT_EQ(r.state.hostSysop, "Host Sysop");
  ASSERT_EQ(r.state.nodeTable.size(), 2u);
  EXPECT_EQ(r.state.nodeTable[1].number, 1);
  ASSERT_EQ(r.state.hostTable.size(), 2u);
  EXPECT_EQ(r.state.hostTable[1].number, 12);
  // Flag bytes belong to table positions, not conference numbers: byte 1 goes to the second entry,
  // which is conference 12.
  EXPECT_EQ(r.state.hostTable[0].netStatus, '\0');
  EXPECT_EQ(r.state.hostTable[1].netStatus, '\x01');

  // After success the run is back in the start directory, its work directory is gone and both
  // packets are still there.
  EXPECT_EQ(r.w.disk.CurrentDir(), "/bbs");
  EXPECT_FALSE(r.w.disk.HasDir("/bbs/work"));
  EXPECT_EQ(r.w.disk.Contents("/bbs/keep.txt"), "mine");
  EXPECT_TRUE(r.w.disk.HasFile("/QWK/NODE.QWK"));
  EXPECT_TRUE(r.w.disk.HasFile("/QWK/HOST.QWK"));
  EXPECT_EQ(RowText(r.w.screen, 5),
            std::string(14, ' ') + "Reading NODE CONTROL.DAT file ... DONE");
  EXPECT_EQ(RowText(r.w.screen, 6),
            std::string(14, ' ') + "Reading HOST CONTROL.DAT file ... DONE");
  EXPECT_FALSE(r.w.screen.CursorVisible());
}

TEST(Inspection, EmptiesItsOwnLeftoverWorkDirectoryAndFindsRelativePackets) {
  Inspection r;
  // Relative to the start directory, never to the work directory.
  r.state.setup.nodePath = "pkt/";
  r.w.AddPacket("/bbs/pkt/NODE.QWK", {{"CONTROL.DAT", ControlDatText("N", {{5, "ONE"}})}});
  // A decoy: if "pkt/" were resolved from the work directory, the node table would start with
  // number 6 instead of 5.
  r.w.AddPacket("/bbs/work/pkt/NODE.QWK", {{"CONTROL.DAT", ControlDatText("N", {{6, "TWO"}})}});
  // Without NETFLAGS.DAT in this packet, a non-zero status could come only from the leftover file
  // below.
  r.AddHost({{"STALE.TXT", "from the host"}});
  // This marker file is what makes the directory the builder's own and lets it be emptied.
  r.w.disk.AddFile("/bbs/work/.velkcfg-work", "");
  // Four bytes cover both host positions, so reading the stale file would give entry 1 the status
  // 1.
  r.w.disk.AddFile("/bbs/work/NETFLAGS.DAT", std::string(4, '\x01'));  // left by an earlier pass
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kTagline);
  EXPECT_EQ(r.state.nodeTable[0].number, 5);
  EXPECT_EQ(r.state.hostTable[1].netStatus, '\0');  // the stale flags were gone before unpacking
  ASSERT_EQ(r.w.runner.Calls().size(), 2u);
  EXPECT_EQ(r.w.runner.Calls()[0].command.dosText, "PKUNZIP pkt/NODE.QWK > NUL");
  // The DOS text keeps the path as configured, but the argument is absolute, because the command
  // runs in /bbs/work, where "pkt/" would lead elsewhere.
  EXPECT_EQ(r.w.runner.Calls()[0].command.packetArgument, "/bbs/pkt/NODE.QWK");
  EXPECT_EQ(r.w.runner.Calls()[0].cwd, "/bbs/work");
}

TEST(Inspection, NeverTouchesAWorkDirectoryItDidNotMake) {
  Inspection r;
  r.AddNode();
  r.AddHost();
  // No marker here, and the name differs from "work" in case: it must still count as the same
  // directory and be refused before anything is unpacked or deleted.
  r.w.disk.AddFile("/bbs/Work/thesis.tex", "years of work");
  r.w.keyboard.Type(keys::kF1);
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kSetup);
  EXPECT_TRUE(r.w.runner.Calls().empty());
  EXPECT_EQ(r.w.disk.Contents("/bbs/Work/thesis.tex"), "years of work");
  EXPECT_EQ(r.w.disk.CurrentDir(), "/bbs");
  EXPECT_EQ(RowText(r.w.screen, 10), "         ERROR!  Directory work was not made by VELKCFG.");
  EXPECT_EQ(RowText(r.w.screen, 14), "         Press <F1> for previous screen, <Esc> to quit.");
}

TEST(Inspection, AnotherBuilderHereIsLeftItsWorkDirectory) {
  Inspection r;
  r.AddNode();
  r.AddHost();
  // With the marker present the directory looks like the builder's own leftover, so the lock alone
  // keeps it from being emptied.
  r.w.disk.AddFile("/bbs/work/.velkcfg-work", "");
  r.w.disk.AddFile("/bbs/work/CONTROL.DAT", "of the other builder");
  // A second disk sharing the lock table plays the other process. It locks the start directory,
  // "/bbs", not the work directory.
  test_support::MemoryDisk other("/bbs");
  other.ShareLocks(r.w.disk.SharedLocks());
  bool held = false;
  std::unique_ptr<platform::Lock> lock = other.LockDirectory(".", &held);
  ASSERT_NE(lock, nullptr);
  r.w.keyboard.Type(keys::kF1);
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kSetup);
  EXPECT_TRUE(r.w.runner.Calls().empty());
  EXPECT_EQ(r.w.disk.Contents("/bbs/work/CONTROL.DAT"), "of the other builder");
  EXPECT_EQ(r.w.disk.CurrentDir(), "/bbs");
  EXPECT_EQ(RowText(r.w.screen, 10),
            "         ERROR!  VELK or another VELKCFG is working in this directory.");
  // Once the lock is released, the same directory counts as a leftover: it is taken over and
  // removed, the other builder's CONTROL.DAT included.
  lock.reset();
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kTagline);
  EXPECT_FALSE(r.w.disk.HasDir("/bbs/work"));
}

TEST(Inspection, AWorkDirectoryThatCannotBeMadeStopsBeforeUnpacking) {
  for (bool fileInTheWay : {true, false}) {
    SCOPED_TRACE(fileInTheWay ? "a file named work" : "a write-protected directory");
    Inspection r;
    r.AddNode();
    r.AddHost();
    if (fileInTheWay) {
      // Upper case on purpose: names match case-blind, so this file blocks the making of "work".
      r.w.disk.AddFile("/bbs/WORK", "a file");
    } else {
      r.w.disk.FailWrites(true);
    }
    // Unpacking in the start directory instead would overwrite this file, and its old conferences
    // could be read as those of a packet.
    r.w.disk.AddFile("/bbs/CONTROL.DAT", "the start directory's own");
    EXPECT_EQ(RunInspection(r.t, r.state), Next::kQuit);  // Esc
    EXPECT_TRUE(r.w.runner.Calls().empty());
    EXPECT_EQ(r.w.disk.CurrentDir(), "/bbs");
    EXPECT_EQ(r.w.disk.Contents("/bbs/CONTROL.DAT"), "the start directory's own");
    EXPECT_EQ(RowText(r.w.screen, 10),
              "         ERROR!  Directory work cannot be made or entered.");
  }
}

TEST(Inspection, ErrorScreens) {
  struct Case {
    const char* what;
    // For each side: whether the packet file exists, and whether the unpacker gets anything out of
    // it.
    bool node, nodeUnpacks, host, hostUnpacks;
    bool emptyNames;
    // Screen row and its whole expected text, with trailing blanks dropped; "" means the row must
    // be blank.
    std::vector<std::pair<int, std::string>> rows;
    // What the host packet unpacks to when it brings no CONTROL.DAT.
    test_support::PacketFiles hostWithoutControl = {};
  };
  const std::string kMessages(128, ' ');
  // The host's causes are indented by 19, the node's by 24. The longest has 57 characters: 24 + 57
  // is 81, so the node's full stop wraps to row 18, while 19 + 57 is 76 and fits.
  const std::string pad(19, ' ');
  // The advice about control files needs a host packet that yielded something, but neither
  // CONTROL.DAT nor NETFLAGS.DAT. It takes rows 18 to 21 and moves the key prompt from row 20 to
  // row 23.
  const Case cases[] = {
      {"empty setup values",
       false,
       false,
       false,
       false,
       true,
       {{5, std::string(14, ' ') + "Reading NODE CONTROL.DAT file ..."},
        {10, "         ERROR!  File .QWK cannot be found!"},
        {13, "         Press <F1> for previous screen, <Esc> to quit."}}},
      {"host packet missing",
       true,
       true,
       false,
       false,
       false,
       {{6, std::string(14, ' ') + "Reading HOST CONTROL.DAT file ..."},
        {10, "         ERROR!  File \\QWK\\HOST.QWK cannot be found!"}}},
      {"node packet does not unpack",
       true,
       false,
       true,
       true,
       false,
       {{10, "         ERROR!  CONTROL.DAT File cannot be found!"},
        {11, "         NODE.QWK may not have unpacked properly."},
        {12, "         A CONTROL.DAT file is needed to proceed."},
        {13, ""},
        {14, "         Likely causes: Faulty UNPACK command."},
        {15, std::string(24, ' ') + "Unpacking utility not in DOS path."},
        {16, std::string(24, ' ') + "Insufficient space on current drive."},
        // From column 25 the last character runs into the next row.
        {17, std::string(24, ' ') + "QWK packet may be special net packet with no CONTROL.DAT"},
        {18, "."},
        {20, "              Press <F1> for previous screen, <Esc> to quit."}}},
      {"host packet does not unpack",
       true,
       true,
       true,
       false,
       false,
       {{11, "         HOST.QWK may not have unpacked properly."},
        {15, std::string(19, ' ') + "Unpacking utility not in DOS path."},
        {17, std::string(19, ' ') + "QWK packet may be special net packet with no CONTROL.DAT."},
        {18, ""},  // nothing unpacked: nothing said of the control files
        {19, ""}}},
      // The hub sends the messages, and neither CONTROL.DAT nor NETFLAGS.DAT.
      {"host account with its control files off",
       true,
       true,
       true,
       false,
       false,
       {{10, "         ERROR!  CONTROL.DAT File cannot be found!"},
        {17, std::string(19, ' ') + "QWK packet may be special net packet with no CONTROL.DAT."},
        {18, pad + "Host account probably has its control files turned off:"},
        {19, pad + "turn them on in the account's QWK settings, or ask the host,"},
        {20, pad + "or put 0 CONTROL ON into HOST.CTL; the next outbound"},
        {21, pad + "run sends it."},
        {22, ""},
        {23, "              Press <F1> for previous screen, <Esc> to quit."}},
       {{"MESSAGES.DAT", kMessages}}},
      {"host packet with NETFLAGS.DAT but no CONTROL.DAT",
       true,
       true,
       true,
       false,
       false,
       {{17, std::string(19, ' ') + "QWK packet may be special net packet with no CONTROL.DAT."},
        {18, ""},
        {19, ""}},
       {{"MESSAGES.DAT", kMessages}, {"NETFLAGS.DAT", "\x01"}}},
  };
  // Each case runs twice, once left with F1 and once with an empty key queue, which acts as Esc.
  // The marker is expected even when no packet exists, so the work directory is made before the
  // packets are looked for.
  for (const Case& c : cases) {
    for (bool f1 : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (f1 ? ", F1" : ", Esc"));
      Inspection r;
      // Empty path and name leave just the extension, hence "File .QWK" in the message.
      if (c.emptyNames) r.state.setup = {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "", "", "", ""};
      if (c.node) {
        // A file put on the disk without AddPacket has no contents known to the fake unpacker, so
        // the command runs and yields nothing.
        c.nodeUnpacks ? r.AddNode() : r.w.disk.AddFile("/QWK/NODE.QWK", "broken");
      }
      if (c.host && c.hostUnpacks) {
        r.AddHost();
      } else if (c.host && !c.hostWithoutControl.empty()) {
        r.w.AddPacket("/QWK/HOST.QWK", c.hostWithoutControl);
      } else if (c.host) {
        r.w.disk.AddFile("/QWK/HOST.QWK", "broken");
      }
      r.w.Keys({"x", keys::kF10});  // ignored
      if (f1) r.w.keyboard.Type(keys::kF1);
      EXPECT_EQ(RunInspection(r.t, r.state), f1 ? Next::kSetup : Next::kQuit);
      // Zero shows that the two ignored keys were read and dropped rather than ending the screen.
      EXPECT_EQ(r.w.keyboard.Pending(), 0u);
      for (const auto& [row, text] : c.rows) EXPECT_EQ(RowText(r.w.screen, row), text) << row;
      EXPECT_EQ(r.w.disk.CurrentDir(), "/bbs");
      // The work directory stays, still marked as the builder's.
      EXPECT_TRUE(r.w.disk.HasFile("/bbs/work/.velkcfg-work"));
    }
  }
}

TEST(Inspection, WarnsWhenTheHostPacketNameIsNotTheHubsQwkId) {
  struct Case {
    const char* what;
    std::string hostName;
    std::string lineFive;
    std::vector<std::string> keys;
    Next next;
    bool warned;
  };
  const Case cases[] = {
      {"same ID, letter case aside", "host", "00000,HOST", {}, Next::kTagline, false},
      {"no ID on line 5", "HOST", "HOST", {}, Next::kTagline, false},
      {"other ID, F10 goes on", "HOST", "00000,VERT", {"x", keys::kF10}, Next::kTagline, true},
      {"other ID, Enter goes on", "HOST", "00000,VERT", {keys::kEnter}, Next::kTagline, true},
      {"other ID, F1 to fix the name", "HOST", "00000, VERT ", {keys::kF1}, Next::kSetup, true},
      {"other ID, Esc", "HOST", "00000,VERT", {}, Next::kQuit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inspection r;
    r.state.setup.hostPacketName = c.hostName;
    r.AddNode();
    std::string control = ControlDatText("Host Sysop", {{0, "MAIN"}, {12, "General"}});
    // 10 is the length of "00000,HOST", so exactly that line's text is exchanged and the lines
    // after it keep their places.
    control.replace(control.find("00000,HOST"), 10, c.lineFive);
    r.w.AddPacket("/QWK/HOST.QWK", {{"CONTROL.DAT", control}});
    for (const std::string& key : c.keys) r.w.keyboard.Type(key);
    // Unlike the error screens, the warning can be passed with F10 or Enter.
    EXPECT_EQ(RunInspection(r.t, r.state), c.next);
    EXPECT_EQ(r.w.keyboard.Pending(), 0u);
    // Told after the tables are read and the work directory is gone.
    EXPECT_EQ(r.state.hostTable.size(), 2u);
    EXPECT_FALSE(r.w.disk.HasDir("/bbs/work"));
    EXPECT_EQ(
        RowText(r.w.screen, 10),
        c.warned ? "         WARNING!  The hub's QWK ID is VERT, not the host packet name." : "");
    EXPECT_EQ(RowText(r.w.screen, 11),
              c.warned ? "         The hub will refuse REP packets named otherwise." : "");
    EXPECT_EQ(
        RowText(r.w.screen, 13),
        c.warned ? "         Press <F10> to go on, <F1> for previous screen, <Esc> to quit." : "");
  }
}

TEST(Inspection, RunsAgainAfterAnError) {
  Inspection r;
  r.AddNode();
  r.w.disk.AddFile("/QWK/HOST.QWK", "broken");
  r.w.keyboard.Type(keys::kF1);
  ASSERT_EQ(RunInspection(r.t, r.state), Next::kSetup);
  // Replaces the broken packet; the marked work directory left by the failed run is still there
  // for the next one to reuse.
  r.AddHost();
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kTagline);
  // Two commands per run: the first run also got as far as unpacking the host packet before it
  // failed.
  EXPECT_EQ(r.w.runner.Calls().size(), 4u);
  EXPECT_FALSE(r.w.disk.HasDir("/bbs/work"));
}

TEST(Inspection, UnpackerFoldersKeepTheWorkDirectoryMarked) {
  Inspection r;
  r.AddNode();
  r.AddHost();
  // Replaces the default unpacker with one that also creates a folder. The packets are keyed by
  // native path, so the DOS name has to be converted before the lookup.
  r.w.runner.SetAction([&r](const platform::Command& command, const std::string& cwd) {
    std::string packet = r.w.disk.NativePath(command.packetFile);
    for (const auto& [name, contents] : r.w.packets[packet])
      r.w.disk.AddFile(cwd + "/" + name, contents);
    r.w.disk.AddDir(cwd + "/SUB");
    return platform::RunResult{true, 0};
  });
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kTagline);
  // The folder keeps the work directory from being removed, which does not count as an error. The
  // marker must survive with it, or the next run would refuse the directory as not its own.
  EXPECT_TRUE(r.w.disk.HasFile("/bbs/work/.velkcfg-work"));
  // So the next pass may use it again.
  EXPECT_EQ(RunInspection(r.t, r.state), Next::kTagline);
}

}  // namespace
}  // namespace velk::builder
