// Mail in conference 0 through whole converter runs on MemoryDisk: the To
// of each message both ways, NETMAIL held back, the return paths learnt
// inbound and used outbound, and the same packets with conference 0 left
// unpaired.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"

namespace velk::test_support {
namespace {

const std::string kAll1(64, '\x01');  // NETFLAGS.DAT granting everything
const std::string kCrs(1, kCr);
const std::string kRoutes = "/work/HOSTPKT.RTE";
// The fixture's clock shows 2026-03-07.
const std::string kPaths =
    "2026-03-01 HUB2/NODEB JOHN SMITH\n2026-03-01 NODEA MARY\n"
    "2026-03-01 HUB2/NODE " +
    std::string(20, 'T') + "\n2026-03-01 HUB2/NODE " + std::string(21, 'U') + "\n";

std::string Block1(const std::string& name) { return Fit(name, 128); }

class MailConvertTest : public ConversionTest {
 protected:
  bool LogHas(const std::string& line) {
    std::vector<std::string> log = Log();
    return std::find(log.begin(), log.end(), "     " + line) != log.end();
  }
  // The REP message file expected for `messages`, each with its own
  // rewritten To and body; block 1 named by the direction.
  static std::string Expected(char direction, const std::vector<QwkMessage>& in,
                              const std::vector<std::pair<std::string, std::string>>& toAndBody,
                              int target = 0) {
    std::string out = Block1(direction == 'I' ? "NODEPKT" : "HOSTPKT");
    for (size_t i = 0; i < in.size(); ++i) {
      RepExpect e{QwkHeader(in[i]), target, 0, toAndBody[i].first, "", 0, toAndBody[i].second};
      out += RepBlocks(e);
    }
    return out;
  }
};

const std::string kBody = "x" + kCrs + Tail(false, "");

// Inbound: the hub's "SYSOP" and the node's own QWK ID are the node sysop;
// NETMAIL for a further system stays behind and is counted; From "SYSOP"
// is still the hub's sysop. Pairing host 0 with another node conference,
// or not at all, keeps every other rule.
TEST_F(MailConvertTest, InboundToTable) {
  const std::vector<QwkMessage> crossing = {
      {.status = '*', .conference = 0, .to = "SYSOP", .from = "sysop", .text = "x"},
      {.status = '*', .conference = 0, .to = std::string("sYsOp\0\0\0", 8), .text = "x"},
      {.status = '*', .conference = 0, .to = "sysop    ", .text = "x"},
      {.status = '*', .conference = 0, .to = "NodePkt", .text = "x"},
      {.status = '*', .conference = 0, .to = "JOE USER", .text = "x"},
  };
  const QwkMessage netmail{.status = '*',
                           .conference = 0,
                           .to = "netmail",
                           .text = "BOB@NODEC" + kCrs + "@VIA: NODEA" + kCrs + "x"};
  std::vector<QwkMessage> all = crossing;
  all.push_back(netmail);
  all.push_back({.conference = 999});  // a last header behind, as packets have
  struct Case {
    const char* name;
    std::vector<ConfLine> lines;
    std::vector<std::pair<std::string, std::string>> want;  // empty: nothing crosses
    int target;
  };
  for (const Case& c : {
           Case{"conference 0 paired with 0",
                {{0, 0}},
                {{"NODE SYSOP", kBody},
                 {"NODE SYSOP", kBody},
                 {"NODE SYSOP", kBody},
                 {"NODE SYSOP", kBody},
                 {"", kBody}},
                0},
           Case{"host 0 paired with node 5 keeps the rules of any conference",
                {{5, 0}},
                {{"HOST SYSOP", kBody},
                 {"HOST SYSOP", kBody},
                 {"HOST SYSOP", kBody},
                 {"", kBody},
                 {"", kBody},
                 {"", "BOB@NODEC" + kCrs + "@VIA: NODEA" + kCrs + kBody}},
                5},
           Case{"conference 0 unpaired", {{5, 7}}, {}, 0},
       }) {
    SCOPED_TRACE(c.name);
    Fresh();
    Config(c.lines);
    Packet('I', {{"MESSAGES.DAT", MessagesDat(all)}, {"NETFLAGS.DAT", kAll1}});
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0) << Screen();
    bool mail = c.target == 0 && !c.want.empty();
    if (c.want.empty()) {
      EXPECT_TRUE(LogHas("Conf 0: 6 messages not sent: no conference line"));
    } else {
      std::vector<QwkMessage> in = crossing;
      if (!mail) in.push_back(netmail);
      std::string expected = Expected('I', in, c.want, c.target);
      // From "SYSOP" is the hub's sysop either way.
      expected.replace(128 + 46, 25, Fit("HOST SYSOP", 25));
      EXPECT_EQ(RepMsg('I'), expected);
    }
    EXPECT_EQ(LogHas("Conf 0: 1 message not sent: netmail for another system"), mail);
    // Only a mail run may learn: this packet's only remote sender is the
    // NETMAIL's, which stayed behind.
    EXPECT_FALSE(disk_.HasFile(kRoutes));
  }
}

// Inbound mail teaches the senders' routes: the @VIA line or HEADERS.DAT's
// SenderNetAddr, the newest message winning; a sender on the hub itself
// leaves nothing. A damaged file is told and left as it was.
TEST_F(MailConvertTest, InboundLearnsReturnPaths) {
  const std::vector<QwkMessage> ms = {
      {.number = "1",
       .conference = 0,
       .to = "JOE",
       .from = "JOHN SMITH",
       .text = "@VIA: HUB2/NODEB" + kCrs + "first"},
      {.number = "2",
       .conference = 0,
       .to = "JOE",
       .from = "JOHN SMITH",
       .text = "@VIA: NODEA" + kCrs + "second, from another system"},
      {.number = "3", .conference = 0, .to = "JOE", .from = "HUB USER", .text = "local"},
      {.number = "4",
       .conference = 0,
       .to = "JOE",
       .from = "A SENDER OF A VERY LONG N",
       .text = "no @VIA line"},
      {.number = "5",
       .conference = 7,
       .to = "JOE",
       .from = "PUBLIC POSTER",
       .text = "@VIA: NODEZ" + kCrs + "a public conference teaches nothing"},
  };
  const std::string headers =
      "[380]\nSender: A Sender of a Very Long Name\nSenderNetAddr: hub2/nodec\nConference: 0\n";
  // The earlier file: one line past 90 days, one of a sender heard again.
  const std::string earlier = "; kept\n2025-12-01 NODEQ EXPIRED USER\n2026-03-01 NODEQ HUB USER\n";
  Config({{0, 0}, {5, 7}});
  disk_.AddFile(kRoutes, earlier);
  Packet('I',
         {{"MESSAGES.DAT", MessagesDat(ms)}, {"NETFLAGS.DAT", kAll1}, {"HEADERS.DAT", headers}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0) << Screen();
  const std::string text = disk_.Contents(kRoutes);
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "2026-03-07 NODEA JOHN SMITH\n2026-03-07 HUB2/NODEC A Sender of a Very Long Name\n");

  // A damaged file: a warning, no learning, the file as it was.
  const std::string damaged = earlier + "this is no return path\n";
  for (const std::string& bytes : {damaged, std::string("\x01\x02\x03", 3)}) {
    Fresh();
    Config({{0, 0}, {5, 7}});
    disk_.AddFile(kRoutes, bytes);
    Packet('I', {{"MESSAGES.DAT", MessagesDat(ms)}, {"NETFLAGS.DAT", kAll1}});
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0) << Screen();
    EXPECT_TRUE(LogHas(std::string("WARNING -- HOSTPKT.RTE line ") +
                       (bytes == damaged ? "4" : "1") +
                       " is damaged: no return paths learnt this run."));
    EXPECT_EQ(disk_.Contents(kRoutes), bytes);
  }
}

// Outbound: "SYSOP" stays for the hub's sysop, the hub's QWK ID becomes
// "SYSOP", a learnt remote sender is readdressed (name@DEST in 25 bytes,
// else NETMAIL with the route on the first line), and an address is kept.
// Each readdressing is logged. Without the file, with a damaged one or
// with conference 0 unpaired, nothing is readdressed.
TEST_F(MailConvertTest, OutboundToTable) {
  const std::string t20(20, 'T'), u21(21, 'U');
  const std::vector<QwkMessage> ms = {
      {.status = '*', .conference = 0, .to = "SYSOP", .from = "SYSOP", .text = "x"},
      {.status = '*', .conference = 0, .to = "hostpkt", .text = "x"},
      {.status = '*', .conference = 0, .to = "John Smith", .text = "x"},
      {.status = '*', .conference = 0, .to = t20, .text = "x"},
      {.status = '*', .conference = 0, .to = u21, .text = "x"},
      {.status = '*', .conference = 0, .to = "MARY@NODEX", .text = "x"},
      {.status = '*', .conference = 0, .to = "STRANGER", .text = "x"},
      {.status = '*', .conference = 5, .to = "JOHN SMITH", .text = "x"},
  };
  const std::string lead = kCrs;  // the empty line the hub's reader skips
  const std::vector<std::pair<std::string, std::string>> readdressed = {
      {"SYSOP", kBody},
      {"SYSOP", kBody},
      {"JOHN SMITH@NODEB", lead + kBody},
      {t20 + "@NODE", lead + kBody},
      {"NETMAIL", u21 + "@HUB2/NODE" + kCrs + lead + kBody},
      {"", kBody},
      {"", kBody},
      {"", kBody},
  };
  const std::vector<std::pair<std::string, std::string>> plain = {
      {"NODE SYSOP", kBody}, {"", kBody}, {"", kBody}, {"", kBody},
      {"", kBody},           {"", kBody}, {"", kBody}, {"", kBody},
  };
  struct Case {
    const char* name;
    std::vector<ConfLine> lines;
    const char* file;  // null: none
    bool mail;
  };
  for (const Case& c : {
           Case{"paired, paths learnt", {{0, 0}, {5, 7}}, "paths", true},
           Case{"paired, no file", {{0, 0}, {5, 7}}, nullptr, true},
           Case{"paired, a damaged file", {{0, 0}, {5, 7}}, "damaged", true},
           Case{"node 0 paired with host 7", {{0, 7}, {5, 7}}, "paths", false},
       }) {
    SCOPED_TRACE(c.name);
    Fresh();
    Config(c.lines);
    const std::string file = c.file == nullptr                ? ""
                             : std::string(c.file) == "paths" ? kPaths
                                                              : kPaths + "2026-03-01 NODEA\n";
    if (c.file != nullptr) disk_.AddFile(kRoutes, file);
    Packet('O', {{"MESSAGES.DAT", MessagesDat(ms)}});
    ASSERT_EQ(Run({"HOSTPKT", "O"}), 0) << Screen();
    const bool paths = c.mail && c.file != nullptr && std::string(c.file) == "paths";
    std::vector<std::pair<std::string, std::string>> want = paths ? readdressed : plain;
    if (c.mail && !paths) {
      want = {{"SYSOP", kBody}, {"SYSOP", kBody}, {"", kBody}, {"", kBody},
              {"", kBody},      {"", kBody},      {"", kBody}, {"", kBody}};
    }
    std::string expected;
    {
      std::string out = Block1("HOSTPKT");
      for (size_t i = 0; i < ms.size(); ++i) {
        int target = ms[i].conference == 5 ? 7 : c.mail ? 0 : 7;
        RepExpect e{QwkHeader(ms[i]), target, 0, want[i].first, "NODE SYSOP", 0, want[i].second};
        if (i != 0) e.from = "";
        out += RepBlocks(e);
      }
      expected = out;
    }
    EXPECT_EQ(RepMsg('O'), expected);
    EXPECT_EQ(LogHas("Conf 0: mail readdressed to JOHN SMITH@NODEB (subject \"SUBJECT\")"), paths);
    EXPECT_EQ(LogHas("Conf 0: mail readdressed to NETMAIL, first line " + u21 +
                     "@HUB2/NODE (subject \"SUBJECT\")"),
              paths);
    EXPECT_EQ(LogHas("WARNING -- HOSTPKT.RTE line 5 is damaged: no replies readdressed this run."),
              c.file != nullptr && std::string(c.file) == "damaged");
    // Outbound never writes the file.
    EXPECT_EQ(disk_.HasFile(kRoutes) ? disk_.Contents(kRoutes) : "", file);
  }
}

// With HEADERS.DAT carried, its To follows the same rules without the
// 25-byte limit; a section made from a header takes the header's To.
TEST_F(MailConvertTest, OutboundHeadersTo) {
  const std::string u21(21, 'U');
  Config({{0, 0}});
  disk_.AddFile(kRoutes, kPaths);
  const std::vector<QwkMessage> ms = {
      {.conference = 0, .to = u21, .text = "x"},
      {.conference = 0, .to = "JOHN SMITH", .text = "x"},
      {.conference = 0, .to = "hostpkt", .text = "x"},
  };
  Packet('O', {{"MESSAGES.DAT", MessagesDat(ms)},
               {"HEADERS.DAT", "[80]\nTo: " + u21 + "\nConference: 0\n" +
                                   "[180]\nTo: john smith\nConference: 0\n"}});
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0) << Screen();
  const std::string headers = RepMember('O', "HEADERS.DAT");
  EXPECT_NE(headers.find("[80]\r\nUtf8 = false\r\nTo: " + u21 + "@NODE\r\n"), std::string::npos)
      << headers;
  EXPECT_NE(headers.find("To: JOHN SMITH@NODEB\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("To = SYSOP\r\n"), std::string::npos) << headers;
}

// A readdressed message with /NT: its text whole, the line in front, the
// last block filled. A line end in its subject does not break its log line.
TEST_F(MailConvertTest, OutboundReaddressedWithNt) {
  Config({{0, 0}});
  disk_.AddFile(kRoutes, kPaths);
  const QwkMessage m{.conference = 0, .to = "MARY", .text = std::string(128, 'y')};
  const std::string subject = Fit("Re: one\r\nline", 25);
  std::string messages = MessagesDat({m});
  messages.replace(128 + 71, 25, subject);
  Packet('O', {{"MESSAGES.DAT", messages}});
  ASSERT_EQ(Run({"HOSTPKT", "O", "/NT"}), 0) << Screen();
  std::string header = QwkHeader(m);
  header.replace(71, 25, subject);
  RepExpect e{header, 0, 0, "MARY@NODEA", "", 0, kCrs + std::string(128, 'y')};
  EXPECT_EQ(RepMsg('O'), Block1("HOSTPKT") + RepBlocks(e));
  EXPECT_TRUE(LogHas("Conf 0: mail readdressed to MARY@NODEA (subject \"Re: one  line\")"));
}

}  // namespace
}  // namespace velk::test_support
