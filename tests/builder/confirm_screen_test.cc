// The confirm screen, the files it writes, the offer of the second file,
// and the whole chain of screens through RunBuilder.
#include "builder/confirm_screen.h"

#include <gtest/gtest.h>

#include "builder/builder.h"
#include "builder/config_writer.h"
#include "builder_world.h"
#include "common/config.h"
#include "common/dos_text.h"

namespace velk::builder {
namespace {

using test_support::BuilderWorld;
using test_support::ControlDatText;
using test_support::RowText;

using test_support::FieldName;

// Feeds prepared keys to RunConfirmScreen and RunBuilder over an in-memory disk and screen, then
// checks the returned step, the files and the keys left unread, which tell how many prompts were
// answered. Confirm holds a state with one pair, and the net status of its host conference decides
// whether a second, mirrored file is offered. The screen is cleared at the end of a run that
// writes, so Snapshots stands in for the keyboard where a test must see what was shown at each key
// request.
struct Confirm {
  BuilderWorld w;
  // Declared after w because members are built in order of declaration and the toolkit is given
  // w's platform.
  Toolkit t{w.platform};
  BuilderState s;

  // GENERAL paired with host 12; `netStatus` tells whether host 12 has it.
  explicit Confirm(bool netStatus, const std::string& nodeName = "NODEPKT") {
    t.StartUp();
    s.setup = {"PKZIP -m [FILE]", "PKUNZIP [FILE]", nodeName, "\\QWK\\", "HOSTPKT", "\\QWK\\"};
    // One row, so conference number 1 stands at position 0: position and number differ in this
    // table.
    s.nodeTable = NodeConferenceTable(1);
    s.nodeTable[0].number = 1;
    s.nodeTable[0].name = FieldName("GENERAL");
    s.nodeTable[0].netMark = kNetMark;
    s.nodeTable[0].hostNumber = 12;
    s.nodeTable[0].hostName = FieldName("GENERAL");
    s.hostTable = HostConferenceTable(13);
    // Position 12 is the last of the 13, and the sole pair points to it.
    s.hostTable[12].netStatus = netStatus ? '\x01' : '\0';
  }
  Next Run(std::initializer_list<std::string> keys) {
    w.Keys(keys);
    return RunConfirmScreen(t, s);
  }
};

TEST(ConfirmScreen, TextsAndWayBack) {
  Confirm c(true);
  // "x" is no key of this screen and is passed over; F1 then leads back to the pairing step.
  EXPECT_EQ(c.Run({"x", keys::kF1}), Next::kPairing);
  EXPECT_EQ(RowText(c.w.screen, 5), "         WE'RE NOW READY TO CREATE YOUR HOSTPKT.CFG FILE");
  EXPECT_EQ(RowText(c.w.screen, 7), "         PRESS:  <Enter> or <F10> to proceed");
  EXPECT_EQ(RowText(c.w.screen, 8),
            "                 <F1> to return to Conference Selection screen");
  EXPECT_EQ(RowText(c.w.screen, 9), "                 <Esc> to quit");
  EXPECT_TRUE(c.w.disk.Files().empty());

  Confirm q(true);
  // With no key prepared the run ends in quit, and nothing has been written.
  EXPECT_EQ(q.Run({}), Next::kQuit);
  EXPECT_TRUE(q.w.disk.Files().empty());
}

TEST(ConfirmScreen, WritesTheMainFileAndEndsWithoutOffer) {
  Confirm c(true);
  // The two contents tell the files apart: the old HOSTPKT.CFG becomes HOSTPKT.BAK, and the older
  // backup is replaced.
  c.w.disk.AddFile("/bbs/HOSTPKT.CFG", "old contents");
  c.w.disk.AddFile("/bbs/HOSTPKT.BAK", "older contents");
  c.w.Keys({keys::kF10});
  c.w.keyboard.Type("y");  // the pause takes any key
  EXPECT_EQ(RunConfirmScreen(c.t, c.s), Next::kQuit);
  EXPECT_EQ(c.w.disk.Contents("/bbs/HOSTPKT.CFG"), MainConfigText(c.s, nullptr));
  EXPECT_EQ(c.w.disk.Contents("/bbs/HOSTPKT.BAK"), "old contents");
  EXPECT_FALSE(c.w.disk.HasFile("/bbs/NODEPKT.CFG"));
  EXPECT_EQ(c.w.keyboard.Pending(), 0u);
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(RowText(c.w.screen, row), "") << row;  // the end
}

// A keyboard that gives its keys in turn and keeps rows 5 to 25 of the
// screen as each key is asked for.
struct Snapshots : platform::Keyboard {
  // Held by reference, so the world has to outlive the keyboard.
  BuilderWorld& w;
  std::vector<std::string> keys;
  // One entry per key request, so screens[0] is what stood there when the first key was asked for.
  // Row r of the screen is at index r - 5.
  std::vector<std::vector<std::string>> screens;
  Snapshots(BuilderWorld& world, std::vector<std::string> k) : w(world), keys(std::move(k)) {}
  std::string WaitKey() override {
    std::vector<std::string> rows;
    for (int row = 5; row <= 25; ++row) rows.push_back(RowText(w.screen, row));
    screens.push_back(rows);
    // Checked after the screen is stored, so a request beyond the prepared keys still adds an
    // entry. Esc then brings the run to an end instead of letting it wait.
    if (keys.empty()) return keys::kEsc;
    std::string key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  // Polling takes a key and stores a screen too, and it never reports that no key is there.
  std::optional<std::string> PollKey() override { return WaitKey(); }
};

TEST(ConfirmScreen, NotesAfterWriting) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new file");
    Confirm c(true);
    if (existing) c.w.disk.AddFile("/bbs/HOSTPKT.CFG", "old contents");
    Snapshots keys(c.w, {keys::kEnter, "x"});
    // The same disk, runner, screen, painter and clock as in w, with the keyboard exchanged. The
    // toolkit c.t is bound to the scripted keyboard, so a new one is made on this platform.
    platform::Platform p{c.w.disk, c.w.runner, c.w.screen, keys, c.w.painter, c.w.clock};
    Toolkit t(p);
    EXPECT_EQ(RunConfirmScreen(t, c.s), Next::kQuit);
    ASSERT_EQ(keys.screens.size(), 2u);  // the confirm key, the pause
    const std::vector<std::string> want = {
        "         WRITING FILE ... DONE",
        "",
        "    The HOSTPKT.CFG file just created may be edited with any ascii",
        "    text editor.  If you wish to have individualized taglines for each",
        "    conference, or change handling of private messages on a conference",
        "    by conference basis, you must edit this file.  Please see VELK",
        "     documentation for further information.",
        "",
        "                   -------- Press a key to continue --------",
        existing ? "    The old HOSTPKT.CFG is kept as HOSTPKT.BAK." : "",
    };
    // Index 6 is row 11 and the end index 16 is left out, so rows 11 to 20 are compared. Row 20
    // tells of the backup and is blank when there was no old file.
    EXPECT_EQ(std::vector<std::string>(keys.screens[1].begin() + 6, keys.screens[1].begin() + 16),
              want);
    EXPECT_EQ(c.w.disk.HasFile("/bbs/HOSTPKT.BAK"), existing);
  }
}

TEST(ConfirmScreen, TheSecondFileKeepsItsOldOneToo) {
  Confirm c(false);
  c.w.disk.AddFile("/bbs/NODEPKT.CFG", "old node file");
  // The confirm key, the pause after the first file, "y" to the offer and the pause after the
  // second file, whose screen is therefore screens[3].
  Snapshots keys(c.w, {keys::kEnter, "x", "y", "x"});
  platform::Platform p{c.w.disk, c.w.runner, c.w.screen, keys, c.w.painter, c.w.clock};
  Toolkit t(p);
  EXPECT_EQ(RunConfirmScreen(t, c.s), Next::kQuit);
  ASSERT_EQ(keys.screens.size(), 4u);
  const std::vector<std::string>& last = keys.screens[3];
  // The second report starts at row 15, four below the first, so its backup note falls on row 24.
  EXPECT_EQ(last[15 - 5], "         WRITING FILE ... DONE");
  EXPECT_EQ(last[17 - 5], "    The NODEPKT.CFG file just created may be edited with any ascii");
  EXPECT_EQ(last[23 - 5], "                   -------- Press a key to continue --------");
  EXPECT_EQ(last[24 - 5], "    The old NODEPKT.CFG is kept as NODEPKT.BAK.");
  EXPECT_EQ(last[25 - 5], "");
  EXPECT_EQ(c.w.disk.Contents("/bbs/NODEPKT.BAK"), "old node file");
  EXPECT_EQ(c.w.disk.Contents("/bbs/NODEPKT.CFG"), MirroredConfigText(c.s));
  EXPECT_FALSE(c.w.disk.HasFile("/bbs/HOSTPKT.BAK"));  // there was no HOSTPKT.CFG
}

TEST(ConfirmScreen, OffersTheSecondFileWhenNetStatusIsMissing) {
  // The braces make a key of two bytes, zero and 21, not 21 zero bytes. It is not "y" and has to
  // count as a refusal.
  for (const std::string& answer : std::vector<std::string>{"y", "Y", "n", std::string{'\0', 21}}) {
    SCOPED_TRACE(answer);
    Confirm c(false);
    c.w.Keys({keys::kEnter, "x", answer, "x"});
    EXPECT_EQ(RunConfirmScreen(c.t, c.s), Next::kQuit);
    EXPECT_TRUE(c.w.disk.HasFile("/bbs/HOSTPKT.CFG"));
    const bool yes = answer == "y" || answer == "Y";
    EXPECT_EQ(c.w.disk.HasFile("/bbs/NODEPKT.CFG"), yes);
    if (yes) {
      EXPECT_EQ(c.w.disk.Contents("/bbs/NODEPKT.CFG"), MirroredConfigText(c.s));
    }
    // After a refusal there is no second pause, so the last "x" stays unread. With "y" all four
    // keys are used.
    EXPECT_EQ(c.w.keyboard.Pending(), yes ? 0u : 1u);
  }
}

TEST(ConfirmScreen, AFileThatCannotBeWrittenOrKeptLeavesTheOldOne) {
  for (bool failWrites : {true, false}) {
    SCOPED_TRACE(failWrites ? "full disk" : "HOSTPKT.BAK a directory");
    Confirm c(false);
    c.w.disk.AddFile("/bbs/HOSTPKT.CFG", "old contents");
    if (failWrites) {
      c.w.disk.FailWrites(true);
    } else {
      // A directory under the backup name stands in the way of keeping the old file.
      c.w.disk.AddDir("/bbs/HOSTPKT.BAK");
    }
    Snapshots keys(c.w, {keys::kEnter, "x", "y"});
    platform::Platform p{c.w.disk, c.w.runner, c.w.screen, keys, c.w.painter, c.w.clock};
    Toolkit t(p);
    EXPECT_EQ(RunConfirmScreen(t, c.s), Next::kQuit);
    EXPECT_EQ(c.w.disk.Contents("/bbs/HOSTPKT.CFG"), "old contents");
    EXPECT_FALSE(c.w.disk.HasFile("/bbs/NODEPKT.CFG"));
    // The confirm key and the pause, no offer after a failure: "y" is left.
    ASSERT_EQ(keys.screens.size(), 2u);
    EXPECT_EQ(keys.keys, std::vector<std::string>{"y"});
    EXPECT_EQ(keys.screens[1][11 - 5], "         WRITING FILE ... FAILED");
    // Both cases report the same text, naming the backup that could not be made.
    EXPECT_EQ(keys.screens[1][13 - 5], "    ERROR!  HOSTPKT.CFG could not be kept as HOSTPKT.BAK.");
  }
}

TEST(ConfirmScreen, EqualPacketNamesNeverReplaceTheMainFile) {
  // Net status is missing, but the mirrored file would be HOSTPKT.CFG as well and would take the
  // place of the main file.
  Confirm c(false, "HOSTPKT");
  c.w.Keys({keys::kEnter, "x", "y", "x"});
  EXPECT_EQ(RunConfirmScreen(c.t, c.s), Next::kQuit);
  EXPECT_EQ(c.w.disk.Contents("/bbs/HOSTPKT.CFG"), MainConfigText(c.s, nullptr));
  EXPECT_EQ(c.w.keyboard.Pending(), 1u);  // the pause took "y"; no question was asked
  // One file in all, so no backup was made either.
  EXPECT_EQ(c.w.disk.Files().size(), 1u);
}

// The whole chain: intro, setup, inspection, taglines, explanation, pairing,
// confirm, both files; with one return to the setup screen on the way.
TEST(RunBuilder, WholeChainWritesBothFiles) {
  BuilderWorld w;
  // The sysop line carries ",x" after the name; what is read back below is NODE SYSOP, the part
  // before the comma.
  w.AddPacket("/qwk/node.qwk",
              {{"CONTROL.DAT",
                ControlDatText("Node Sysop,x", {{0, "MAIN"}, {1, "GENERAL"}, {2, "CHAT"}})}});
  // NETFLAGS.DAT holds a single byte, which reaches neither of the paired host conferences 12 and
  // 30. Their net status is missing, and so the second file is offered.
  w.AddPacket(
      "/qwk/host.qwk",
      {{"CONTROL.DAT", ControlDatText("Host Sysop", {{0, "MAIN"}, {12, "General"}, {30, "Chat"}})},
       {"NETFLAGS.DAT", std::string(1, '\x01')}});
  using namespace keys;
  w.keyboard.TypeText("x");  // intro
  // Two steps down pass the fields before the node packet name, which keep their defaults.
  w.Keys({kDown, kDown});
  w.keyboard.TypeText("node");
  w.keyboard.Type(kEnter);
  // Typed without a closing separator and in small letters; the file below holds it as \QWK\.
  w.keyboard.TypeText("\\qwk");
  w.keyboard.Type(kEnter);
  w.keyboard.TypeText("host");
  w.keyboard.Type(kEnter);
  w.keyboard.TypeText("/qwk/");
  w.Keys({kF10});
  w.keyboard.TypeText("Node tag");
  // The tagline typed before going back does not survive: the file below holds the second text
  // alone.
  w.Keys({kF1, kF10});  // back to the setup screen and through the inspection again
  w.keyboard.TypeText("Tag from the node");
  w.Keys({kF10, kF10});                          // taglines, explanation
  // The first step down passes MAIN, which stays unpaired.
  w.Keys({kDown, kSpace, kDown, kSpace, kF10});  // both paired by name, letter case aside
  w.Keys({kEnter, "x", "y", "x"});

  EXPECT_EQ(RunBuilder(w.platform), 0);
  EXPECT_EQ(w.keyboard.Pending(), 0u);
  // Two packets, unpacked once on each of the two passes through the inspection. The last call is
  // the host packet of the second pass.
  EXPECT_EQ(w.runner.Calls().size(), 4u);
  EXPECT_EQ(w.runner.Calls()[3].command.dosText, "PKUNZIP /QWK/HOST.QWK > NUL");

  common::ConverterSettings settings;
  common::ConferenceMap map;
  ASSERT_EQ(common::ParseConfigFile(w.disk.Contents("/bbs/HOST.CFG"), &settings, &map),
            common::ConfigLoad::kOk);
  EXPECT_EQ(settings.LocalPacketName, "NODE");
  EXPECT_EQ(settings.NodeSysop, "NODE SYSOP");
  EXPECT_EQ(settings.HostSysop, "HOST SYSOP");
  EXPECT_EQ(settings.NodePacketPath, "\\QWK\\");
  EXPECT_EQ(settings.HostPacketPath, "/QWK/");  // "/" ends a path as well as "\\"
  EXPECT_EQ(settings.NodeTagline, "Tag from the node");
  EXPECT_EQ(settings.HostTagline, "");
  ASSERT_EQ(map.ConferenceCount(), 2u);
  EXPECT_EQ(map.entries[1].NodeConference, 1);
  EXPECT_EQ(map.entries[1].HostConference, 12);
  EXPECT_EQ(map.entries[2].NodeConference, 2);
  EXPECT_EQ(map.entries[2].HostConference, 30);
  EXPECT_EQ(map.entries[2].PrivateRule, "N");
  const std::string& main = w.disk.Contents("/bbs/HOST.CFG");
  // The CR LF on both sides makes the match cover a whole line.
  EXPECT_NE(main.find("\r\n     1,    12,  N               ; GENERAL/General\r\n"),
            std::string::npos);
  EXPECT_NE(main.find("\r\n     2,    30,  N               ; CHAT/Chat\r\n"), std::string::npos);

  ASSERT_TRUE(w.disk.HasFile("/bbs/NODE.CFG"));
  // Settings and map still hold the main file, so these checks also show that parsing replaces
  // what was there. The pair 2 and 30 comes back as 30 and 2.
  ASSERT_EQ(common::ParseConfigFile(w.disk.Contents("/bbs/NODE.CFG"), &settings, &map),
            common::ConfigLoad::kOk);
  EXPECT_EQ(settings.LocalPacketName, "HOST");
  EXPECT_EQ(map.entries[2].NodeConference, 30);
  EXPECT_EQ(map.entries[2].HostConference, 2);
  EXPECT_FALSE(w.disk.HasDir("/bbs/work"));
  EXPECT_TRUE(w.screen.CursorVisible());
}

TEST(RunBuilder, EscOnTheIntroEndsWithZero) {
  BuilderWorld w;
  // No key is prepared, and the run still ends with 0 and leaves its title on row 1.
  EXPECT_EQ(RunBuilder(w.platform), 0);
  EXPECT_EQ(RowText(w.screen, 1), "VELKCFG UTILITY - Version 1.00");
  EXPECT_TRUE(w.disk.Files().empty());
}

}  // namespace
}  // namespace velk::builder
