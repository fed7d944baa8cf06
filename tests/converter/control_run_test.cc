// Outbound runs with a control message queue: the REP bytes per command
// kind, the queue sent once whatever ends a run, a queue alone, the guards
// as a run tells them, and what the hub makes of the REP.
#include <gtest/gtest.h>

#include <functional>

#include "common/dos_text.h"
#include "common/run_counts.h"
#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"
#include "support/hub_standin.h"

namespace velk::converter {
namespace {

using test_support::Fit;
using test_support::HubStandIn;
using test_support::MessagesDat;
using test_support::QwkMessage;

const std::string kDoorId =
    "DOOR = Synchronet\r\nVERSION = 3.22a\r\nCONTROLNAME = SBBS\r\nCONTROLTYPE = ADD\r\n"
    "CONTROLTYPE = DROP\r\nCONTROLTYPE = RESET\r\nCONTROLTYPE = CONTROL\r\n";
const std::string kControlDat =
    "Hub\r\nTown\r\n555\r\nHal Host, Sysop\r\n0000,HOSTPKT\r\n03-07-2026\r\nNODE\r\n\r\n0\r\n"
    "0\r\n2\r\n0\r\nE-mail\r\n2005\r\nSync Hub\r\n2011\r\nTech\r\n";

// A control message as the hub reads it, written out by hand.
std::string Control(int conference, const std::string& subject) {
  std::string h(128, ' ');
  h.replace(1, 7, Fit(std::to_string(conference), 7));
  h.replace(8, 8, "03-07-26");
  h.replace(16, 5, "09:05");
  h.replace(21, 25, Fit("SBBS", 25));
  h.replace(46, 25, Fit("NODE SYSOP", 25));
  h.replace(71, 25, Fit(subject, 25));
  h.replace(116, 6, "2     ");
  h[122] = '\xe1';
  h[123] = static_cast<char>(conference & 0xFF);
  h[124] = static_cast<char>(conference >> 8);
  return h + Fit("control message\xe3", 128);
}

class ControlRunTest : public test_support::ConversionTest {
 protected:
  void Hub(const std::string& door = kDoorId) {
    Config({{5, 2005}});
    disk_.AddFile("/work/HOSTPKT.DID", door);
    disk_.AddFile("/work/HOSTPKT.CDT", kControlDat);
  }
  void Queue(const std::string& lines) { disk_.AddFile("/work/HOSTPKT.CTL", lines); }
  void NodePacket(const std::string& text = "hello") {
    Packet('O', {{"MESSAGES.DAT", MessagesDat({{.conference = 5, .text = text}})}});
  }
  // The REP message file's messages in turn: control subjects, or "node".
  std::vector<std::string> Messages() {
    const std::string msg = RepMsg('O');
    std::vector<std::string> out;
    for (size_t at = 128; at + 128 <= msg.size();) {
      size_t blocks = std::stoul(msg.substr(at + 116, 6));
      out.push_back(msg.substr(at + 21, 4) == "SBBS"
                        ? std::string(common::TrimRight(msg.substr(at + 71, 25)))
                        : "node");
      at += blocks * 128;
    }
    return out;
  }
  std::string Block1() { return Fit("HOSTPKT", 128); }
  // An outbound run whose pack command is `pack` in place of the usual one.
  int RunPackingWith(const std::function<platform::RunResult(const platform::Command&,
                                                             const std::string&)>& pack) {
    test_support::FakeRunner runner;
    runner.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
      return cmd.programWords[0] == "PKZIP" ? pack(cmd, cwd) : runner_.Run(cmd, cwd);
    });
    platform::Platform p{disk_, runner, screen_, keyboard_, painter_, clock_, nullptr, errors_};
    return converter::RunConverter(p, {"HOSTPKT", "O"}, test_support::PackedAsWritten(disk_));
  }
};

TEST_F(ControlRunTest, OneGoldenRepPerCommandKind) {
  struct Case {
    const char* line;
    int conference;
    const char* subject;
  };
  const Case cases[] = {
      {"2005 ADD", 2005, "ADD"},
      {"2005 add -25", 2005, "ADD -25"},
      {"2005 ADD 01/15/26", 2005, "ADD 01/15/26"},
      {"2005 RESET", 2005, "RESET"},
      {"2011 DROP", 2011, "DROP"},
      {"0 CONTROL ON", 0, "CONTROL ON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fresh();
    Hub();
    Queue(std::string(c.line) + "\r\n");
    ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
    EXPECT_EQ(RepMsg('O'), Block1() + Control(c.conference, c.subject));
    // Never a VOTING.DAT or TODOOR.EXT: the message file alone.
    EXPECT_EQ(RepMember('O', "HEADERS.DAT"), "<none>");
    EXPECT_EQ(archives_["/host/HOSTPKT.REP"].size(), 1u);
    EXPECT_FALSE(disk_.HasFile("/work/HOSTPKT.CTL"));
    EXPECT_EQ(disk_.Contents("/work/HOSTPKT.CT1"), std::string(c.line) + "\r\n");
  }
}

TEST_F(ControlRunTest, ControlsGoFirstAndALineIsSentOnce) {
  Hub();
  NodePacket();
  Queue("2005 ADD -25\r\n2011 DROP\r\n");
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"ADD -25", "DROP", "node"}));
  std::vector<std::string> log = Log();
  EXPECT_NE(
      std::find(log.begin(), log.end(), "     2 control messages for the hub from HOSTPKT.CTL."),
      log.end());
  EXPECT_NE(
      std::find(log.begin(), log.end(), "     HOSTPKT.CTL sent: its lines are in HOSTPKT.CT1."),
      log.end());
  // velk-node's count of the REP packet's messages holds the controls too.
  auto counted = [&] {
    const common::RunCounts counts = common::LoadRunCounts(disk_);
    const common::PacketCount* c =
        common::CountOf(counts, 'R', *disk_.Identity("/host/HOSTPKT.REP"));
    return c == nullptr ? -1 : c->messages;
  };
  EXPECT_EQ(counted(), 3);
  // The next node packet, and no queue: nothing sent again.
  NodePacket("second");
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"ADD -25", "DROP", "node", "node"}));
  EXPECT_EQ(counted(), 4);
  // A queue alone, after the node packet went: no count of a node packet.
  (void)disk_.DeleteFile("/node/NODEPKT.QWK");
  Queue("2005 RESET\r\n");
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_EQ(counted(), 5);
  for (const common::PacketCount& c : common::LoadRunCounts(disk_).entries) {
    EXPECT_TRUE(c.kind == 'R' || c.messages == 1) << c.path;
  }
}

// A run ended after its pack (before the record, or before the queue was
// renamed) is retried: each line is in the REP packet once.
TEST_F(ControlRunTest, ARetriedRunAppendsEachLineOnce) {
  struct Case {
    const char* name;
    bool recorded;  // the run ended after the record, only the rename left
    bool withPacket;
  };
  for (const Case& c :
       {Case{"ended before the record", false, true}, Case{"ended before the rename", true, true},
        Case{"controls only, ended before the record", false, false},
        Case{"controls only, ended before the rename", true, false}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    Hub();
    if (c.withPacket) NodePacket();
    Queue("2005 ADD -25\r\n");
    if (c.recorded) {
      disk_.FailRenames(true);
      ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
      disk_.FailRenames(false);
      EXPECT_NE(Log().end()[-2].find("WARNING -- HOSTPKT.CTL cannot be made HOSTPKT.CT1"),
                std::string::npos);
    } else {
      (void)RunPackingWith([&](const platform::Command& cmd, const std::string& cwd) {
        platform::RunResult result = runner_.Run(cmd, cwd);
        disk_.FailWrites(true);  // from here on nothing is written, as after a kill
        return result;
      });
      disk_.FailWrites(false);
      ASSERT_NE(disk_.Contents("/work/VELKSEEN.DAT").find("\nPENDING "), std::string::npos);
    }
    ASSERT_TRUE(disk_.HasFile("/work/HOSTPKT.CTL"));
    const std::vector<std::string> once = c.withPacket ? std::vector<std::string>{"ADD -25", "node"}
                                                       : std::vector<std::string>{"ADD -25"};
    EXPECT_EQ(Messages(), once);
    ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
    EXPECT_EQ(Messages(), once);
    EXPECT_FALSE(disk_.HasFile("/work/HOSTPKT.CTL"));
    EXPECT_EQ(disk_.Contents("/work/HOSTPKT.CT1"), "2005 ADD -25\r\n");
    std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "     HOSTPKT.CTL is already in C:\\HOST\\HOSTPKT.REP: its lines are not "
                        "sent again."),
              log.end());
  }
}

TEST_F(ControlRunTest, AQueueAloneIsARunOntoAnEarlierRep) {
  Hub();
  NodePacket();
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  (void)disk_.DeleteFile("/node/NODEPKT.QWK");  // velk-node removes it once converted
  Queue("0 CONTROL ON\r\n");
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"node", "CONTROL ON"}));
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "     No C:\\NODE\\NODEPKT.QWK: the control messages of HOSTPKT.CTL only.");
  EXPECT_TRUE(WorkDirsGone());
  // Neither a queue nor a packet: the packet is missing, as before.
  EXPECT_EQ(Run({"HOSTPKT", "O"}), 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"node", "CONTROL ON"}));
}

TEST_F(ControlRunTest, RefusedLinesStayQueuedWithTheirReason) {
  struct Case {
    const char* name;
    std::string door;  ///< "": no copy
    std::string queue;
    std::vector<std::string> sent;
    std::string kept;  ///< the queue after the run; "": gone
    std::string says;
  };
  const std::string vision = "DOOR = ViSiON/3\r\nCONTROLNAME = TESTBBS\r\nCONTROLTYPE = ADD\r\n";
  const Case cases[] = {
      {"a hub that would post them",
       vision,
       "2005 ADD\r\n",
       {},
       "2005 ADD\r\n",
       "     WARNING -- HOSTPKT.CTL line 1 \"2005 ADD\" not sent: the hub does not take control "
       "messages: subscribe on its QWK menu."},
      {"no copy of DOOR.ID", "", "2005 ADD\r\n", {}, "2005 ADD\r\n", "HOSTPKT.DID"},
      {"some refused, the rest sent",
       kDoorId,
       "2005 ADD -0\r\n2011 DROP 2011\r\n2005 RESET\r\n",
       {"RESET"},
       "2005 ADD -0\r\n2011 DROP 2011\r\n",
       "never numbered"},
      {"a conference the hub does not list",
       kDoorId,
       "2007 ADD\r\n",
       {},
       "2007 ADD\r\n",
       "not in the host packet's CONTROL.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Hub(c.door);
    if (c.door.empty()) (void)disk_.DeleteFile("/work/HOSTPKT.DID");
    NodePacket();
    Queue(c.queue);
    ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);  // the node's messages go all the same
    std::vector<std::string> want = c.sent;
    want.push_back("node");
    EXPECT_EQ(Messages(), want);
    EXPECT_EQ(disk_.Contents("/work/HOSTPKT.CTL"), c.kept);
    std::vector<std::string> log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.rfind("     WARNING -- HOSTPKT.CTL line ", 0) == 0 && l.find(c.says) != l.npos;
    })) << c.says;
    EXPECT_EQ(disk_.HasFile("/work/HOSTPKT.CT1"), !c.sent.empty());
  }
  // Only refused lines and no node packet: nothing packed, the queue waits.
  Fresh();
  Hub(vision);
  Queue("2005 ADD\r\n");
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_FALSE(disk_.HasFile("/host/HOSTPKT.REP"));
  EXPECT_EQ(disk_.Contents("/work/HOSTPKT.CTL"), "2005 ADD\r\n");
  EXPECT_EQ(Log().end()[-2], "     HOSTPKT.CTL: no line to send.");
}

// A queue that cannot be read waits, and never holds the node's messages back.
TEST_F(ControlRunTest, AnUnreadableQueueWaits) {
  Hub();
  NodePacket();
  disk_.AddDir("/work/HOSTPKT.CTL");
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"node"});
  std::vector<std::string> log = Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("     WARNING -- HOSTPKT.CTL cannot be read; its lines wait.", 0) == 0;
  }));
  EXPECT_TRUE(disk_.HasDir("/work/HOSTPKT.CTL"));
  EXPECT_FALSE(disk_.HasFile("/work/HOSTPKT.CT1"));
}

// With HEADERS.DAT carried each control message has its section (every
// REP packet made here is checked for that), and the hub acts on them.
TEST_F(ControlRunTest, WithHeadersDatTheHubActsOnEachLine) {
  Hub();
  QwkMessage m{.conference = 5, .text = "hello"};
  Packet('O', {{"MESSAGES.DAT", MessagesDat({m})},
               {"HEADERS.DAT", "[80]\r\nUtf8 = false\r\nSubject: greeting\r\n"}});
  Queue("2005 ADD\r\n2005 RESET\r\n");
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  const std::string headers = RepMember('O', "HEADERS.DAT");
  ASSERT_NE(headers, "<none>");
  EXPECT_NE(headers.find("[80]\r\nUtf8 = false\r\nTo = SBBS\r\nSender = NODE SYSOP\r\n"
                         "Subject = ADD\r\nConference: 2005\r\n"),
            std::string::npos)
      << headers;
  HubStandIn hub;
  hub.conferences[2005] = {120, {}, false, 0};
  hub.Upload(RepMsg('O'), headers);
  EXPECT_EQ(hub.errors, 0);
  EXPECT_TRUE(hub.conferences[2005].scanned);
  EXPECT_EQ(hub.conferences[2005].pointer, 120);  // new messages only
  EXPECT_EQ(hub.posted.size(), 1u);               // the node's own message
}

}  // namespace
}  // namespace velk::converter
