// The builder on a real hub packet, with the real disk and the project's own
// pkunzip; the file it writes then drives a real conversion of that packet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archiver/extract.h"
#include "archiver/zip_pack.h"
#include "builder/builder.h"
#include "builder/inspection.h"
#include "builder/toolkit.h"
#include "common/config.h"
#include "common/dos_text.h"
#include "common/hub_control.h"
#include "common/qwk_messages.h"
#include "converter/run.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"
#include "support/file_text.h"
#include "support/fixed_clock.h"
#include "support/null_painter.h"
#include "support/screen_text.h"
#include "support/scripted_keyboard.h"
#include "support/temp_dir.h"

namespace velk::builder {
namespace {

namespace fs = std::filesystem;
using namespace keys;

class RealHubPacket : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    for (const char* d : {"/bbs", "/host", "/node", "/unpacked", "/nodesrc"})
      fs::create_directory(root_ + d);
    fs::copy_file(VELK_TEST_DATA "/real/VERT.QWK", root_ + "/host/VERT.QWK");
    std::string err;
    ASSERT_TRUE(archiver::ExtractArchive(root_ + "/host/VERT.QWK", root_ + "/unpacked", &err))
        << err;
    // A node board whose conference names meet some of the hub's.
    std::string control =
        "Node Board\r\nHere\r\n555\r\nJane Node, Sysop\r\n00000,NODE\r\n03-07-2026,09:05:02\r\n"
        "JANE\r\n\r\n0\r\n0\r\n3\r\n1\r\ngeneral\r\n2\r\nDOVE-Net\r\n3\r\nAds\r\n4\r\nLocal "
        "Chat\r\n";
    test_support::WriteFileText(root_ + "/nodesrc/CONTROL.DAT", control);
    test_support::WriteFileText(root_ + "/nodesrc/MESSAGES.DAT",
                                common::FitField("Produced by the node", 128));
    ASSERT_TRUE(archiver::PackDirectory(root_ + "/nodesrc", root_ + "/node/NODE.QWK", false, &err))
        << err;
  }

  platform::Platform PlatformOn(platform::Disk& disk) {
    return platform::Platform{disk, runner_, screen_, keyboard_, painter_, clock_};
  }

  // The setup screen filled in for the node packet and VERT, then on
  // through the taglines and the explanation to the pairing screen.
  void TypeUpToPairing() {
    keyboard_.TypeText("x");
    keyboard_.Type(kDown);
    keyboard_.Type(kDown);
    keyboard_.TypeText("node");
    keyboard_.Type(kEnter);
    keyboard_.TypeText(root_ + "/node");
    keyboard_.Type(kEnter);
    keyboard_.TypeText("vert");
    keyboard_.Type(kEnter);
    keyboard_.TypeText(root_ + "/host");
    keyboard_.Type(kF10);  // setup done: both packets are unpacked and read
    keyboard_.Type(kF10);  // taglines
    keyboard_.Type(kF10);  // explanation
  }

  test_support::TempDir tmp_;
  std::string root_;
  platform::SpawnRunner runner_{VELK_ARCHIVER_DIR};
  platform::TextScreen screen_;
  test_support::ScriptedKeyboard keyboard_;
  test_support::NullPainter painter_;
  test_support::FixedClock clock_;
};

TEST_F(RealHubPacket, TablesFromItsControlDatAndNetFlags) {
  const std::string bytes = test_support::ReadFileText(root_ + "/unpacked/CONTROL.DAT");
  common::ControlDat control = common::ReadControlDat(bytes);
  EXPECT_EQ(control.sysop, "digital man");
  EXPECT_EQ(common::ReadControlQwkId(bytes), "VERT");
  HostConferenceTable host = MakeHostTable(control);
  ASSERT_EQ(host.size(), 229u);
  EXPECT_EQ(host[5].number, 2001);
  EXPECT_EQ(host[5].name, "DOVE-Net     ");
  EXPECT_EQ(host[228].number, 4014);
  platform::RealDisk disk(root_ + "/unpacked");
  // One byte for each number up to 4013, far past the 229 positions.
  EXPECT_EQ(ScanNetStatus(disk, host), std::string(4014, '\x01'));
  for (size_t i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(host[i].netStatus, '\x01');  // its NETFLAGS.DAT grants every position
  }
}

TEST_F(RealHubPacket, InspectionWarnsUnderANameThatIsNotItsQwkId) {
  fs::copy_file(root_ + "/host/VERT.QWK", root_ + "/host/HUB.QWK");
  struct Case {
    const char* hostName;
    bool warned;
  };
  for (const Case& c : {Case{"vert", false}, Case{"HUB", true}}) {
    SCOPED_TRACE(c.hostName);
    platform::RealDisk disk(root_ + "/bbs");
    platform::Platform p = PlatformOn(disk);
    Toolkit toolkit(p);
    toolkit.StartUp();
    BuilderState state;
    state.setup = {"PKZIP [FILE]",   "PKUNZIP [FILE]", "NODE",
                   root_ + "/node/", c.hostName,       root_ + "/host/"};
    if (c.warned) keyboard_.Type(kF1);  // back to the setup screen to fix the name
    EXPECT_EQ(RunInspection(toolkit, state), c.warned ? Next::kSetup : Next::kTagline);
    EXPECT_EQ(keyboard_.Pending(), 0u);
    ASSERT_EQ(state.hostTable.size(), 229u);  // read whole either way
    EXPECT_EQ(
        test_support::RowText(screen_, 10),
        c.warned ? "         WARNING!  The hub's QWK ID is VERT, not the host packet name." : "");
    EXPECT_EQ(test_support::RowText(screen_, 11),
              c.warned ? "         The hub will refuse REP packets named otherwise." : "");
  }
}

TEST_F(RealHubPacket, PairsWithNetStatusByNumberMakeNoOffer) {
  platform::RealDisk disk(root_ + "/bbs");
  platform::Platform p = PlatformOn(disk);
  TypeUpToPairing();
  for (int i = 0; i < 3; ++i) {  // DOVE-Net and Ads, by name: 2001 and 2002; Local Chat
    keyboard_.Type(kDown);
    keyboard_.Type(kSpace);
  }
  // The last host conference, 4014: this hub writes one net-status byte per
  // number up to 4013, and the last of them stands for 4014.
  keyboard_.Type(kPgUp);
  keyboard_.Type(kF10);
  keyboard_.Type(kEnter);   // write
  keyboard_.TypeText("x");  // after the notes: no second file offered
  keyboard_.Type(kF10);     // the three start at the hub, new messages only
  keyboard_.TypeText("x");  // after the queue is written
  keyboard_.TypeText("y");  // would answer an offer
  ASSERT_EQ(RunBuilder(p), 0);
  EXPECT_EQ(keyboard_.Pending(), 1u);
  EXPECT_EQ(test_support::ReadFileText(root_ + "/bbs/VERT.CTL"),
            "2001 ADD\r\n2001 RESET\r\n2002 ADD\r\n2002 RESET\r\n4014 ADD\r\n4014 RESET\r\n");
  // The hub's DOOR.ID and CONTROL.DAT beside the configuration, which
  // vouch for each line: this hub acts on them.
  const std::string door = test_support::ReadFileText(root_ + "/bbs/VERT.DID");
  EXPECT_EQ(door, test_support::ReadFileText(root_ + "/unpacked/DOOR.ID"));
  const common::ControlDat control =
      common::ReadControlDat(test_support::ReadFileText(root_ + "/bbs/VERT.CDT"));
  for (const char* line : {"2001 ADD", "2001 RESET", "4014 ADD -25", "2002 DROP", "0 CONTROL ON"}) {
    SCOPED_TRACE(line);
    common::ReadControl read = common::ReadControlLine(line);
    ASSERT_TRUE(read.line);
    EXPECT_EQ(common::ControlRefusal(*read.line, common::ReadDoorId(door), control), "");
  }
  EXPECT_EQ(common::HubTakingControls(common::ReadDoorId(door)).controlName, "SBBS");
  const std::string cfg = test_support::ReadFileText(root_ + "/bbs/VERT.CFG");
  EXPECT_NE(cfg.find("\r\n     2,  2001,  N               ; DOVE-Net\r\n"), std::string::npos)
      << cfg;
  EXPECT_NE(cfg.find("\r\n     3,  2002,  N               ; Ads\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("\r\n     4,  4014,  N               ; Local Chat/jseng\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/bbs/NODE.CFG"));
}

TEST_F(RealHubPacket, PairsByNameAndWritesAFileThatConvertsIt) {
  // The hub withholds net status from General (1002), and only that.
  std::string flags = test_support::ReadFileText(root_ + "/unpacked/NETFLAGS.DAT");
  ASSERT_EQ(flags.size(), 4014u);
  flags[1002] = '\0';
  test_support::WriteFileText(root_ + "/unpacked/NETFLAGS.DAT", flags);
  std::string packError;
  ASSERT_TRUE(
      archiver::PackDirectory(root_ + "/unpacked", root_ + "/host/VERT.QWK", false, &packError))
      << packError;
  platform::RealDisk disk(root_ + "/bbs");
  platform::Platform p = PlatformOn(disk);
  TypeUpToPairing();
  for (int i = 0; i < 4; ++i) {  // general, DOVE-Net, Ads by name; Local Chat by hand
    keyboard_.Type(kSpace);
    if (i < 3) keyboard_.Type(kDown);
  }
  keyboard_.Type(kPgUp);  // the last host conference
  keyboard_.Type(kF10);
  keyboard_.Type(kEnter);  // write
  // General's withheld net status makes the mirrored file offered.
  keyboard_.TypeText("x");  // after the notes
  keyboard_.TypeText("y");  // the second file
  keyboard_.TypeText("x");  // after it
  ASSERT_EQ(RunBuilder(p), 0);
  EXPECT_EQ(keyboard_.Pending(), 0u);

  const std::string cfg = test_support::ReadFileText(root_ + "/bbs/VERT.CFG");
  EXPECT_NE(cfg.find("\r\ndigital man\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("\r\n     1,  1002,  N               ; general/General\r\n"),
            std::string::npos)
      << cfg;
  EXPECT_NE(cfg.find("\r\n     2,  2001,  N               ; DOVE-Net\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("\r\n     3,  2002,  N               ; Ads\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("\r\n     4,  4014,  N               ; Local Chat/jseng\r\n"),
            std::string::npos);
  const std::string mirrored = test_support::ReadFileText(root_ + "/bbs/NODE.CFG");
  EXPECT_NE(mirrored.find("\r\n  2001,     2,  N               ; DOVE-Net\r\n"), std::string::npos)
      << mirrored;
  EXPECT_FALSE(fs::exists(root_ + "/bbs/work"));

  // The converter, with each file, on the hub's packet: inbound with the
  // main file, and through an outbound run with the mirrored one. Both
  // give the node the same REP message file.
  std::string messageFiles[2];
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "VERT I" : "NODE O");
    fs::remove(root_ + "/node/NODE.REP");
    fs::remove(root_ + "/bbs/VELK.LOG");
    platform::RealDisk convDisk(root_ + "/bbs");
    platform::Platform cp = PlatformOn(convDisk);
    EXPECT_EQ(converter::RunConverter(cp, pass == 0 ? std::vector<std::string>{"VERT", "I"}
                                                    : std::vector<std::string>{"NODE", "O"}),
              0);
    std::string err;
    fs::remove(root_ + "/nodesrc/NODE.MSG");
    ASSERT_TRUE(archiver::ExtractArchive(root_ + "/node/NODE.REP", root_ + "/nodesrc", &err))
        << err;
    std::string msg = test_support::ReadFileText(root_ + "/nodesrc/NODE.MSG");
    ASSERT_GE(msg.size(), 128u);
    EXPECT_EQ(msg.substr(0, 128), common::FitField("NODE", 128));
    int counts[5] = {};
    for (size_t at = 128; at + 128 <= msg.size();) {
      common::MessageHeader h;
      std::copy(msg.begin() + static_cast<long>(at), msg.begin() + static_cast<long>(at) + 128,
                h.bytes.begin());
      ASSERT_GE(h.BlockCount(), 2);
      ASSERT_GE(h.Conference(), 1);
      ASSERT_LE(h.Conference(), 4);
      EXPECT_EQ(h.NumberField(), h.Conference());
      ++counts[h.Conference()];
      at += static_cast<size_t>(h.BlockCount()) * 128;
    }
    EXPECT_EQ(counts[2], 31);  // VERT's 2001
    EXPECT_EQ(counts[3], 10);  // and 2002
    EXPECT_EQ(counts[1] + counts[4], 0);
    std::string log = test_support::ReadFileText(root_ + "/bbs/VELK.LOG");
    EXPECT_NE(log.find("     Total messages: 41\r\n"), std::string::npos) << log;
    messageFiles[pass] = msg;
  }
  EXPECT_EQ(messageFiles[0], messageFiles[1]);
}

// The DOOR.ID of a hub that announces a control name but would post a
// message to it for all to read: no line goes to it.
TEST(RealDoorId, AHubNotKnownToActOnControlsIsRefused) {
  test_support::TempDir tmp;
  std::string err;
  ASSERT_TRUE(archiver::ExtractArchive(VELK_TEST_DATA "/real/TESTBBS.QWK", tmp.path(), &err))
      << err;
  const common::DoorId door =
      common::ReadDoorId(test_support::ReadFileText(tmp.path() + "/DOOR.ID"));
  EXPECT_EQ(door.controlName, "TESTBBS");
  EXPECT_EQ(door.controlTypes, std::vector<std::string>{"ADD"});
  const common::ControlDat control =
      common::ReadControlDat(test_support::ReadFileText(tmp.path() + "/CONTROL.DAT"));
  ASSERT_FALSE(control.conferences.empty());
  EXPECT_EQ(control.conferences.front().first, 1);  // a conference it lists
  common::ReadControl add = common::ReadControlLine("1 ADD -25");
  ASSERT_TRUE(add.line);
  EXPECT_EQ(common::ControlRefusal(*add.line, door, control), common::kHubTakesNoControls);
}

}  // namespace
}  // namespace velk::builder
