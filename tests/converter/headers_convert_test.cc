// HEADERS.DAT through whole converter runs on MemoryDisk: the sections a
// new or an earlier REP packet gets, the sections dropped, replaced or
// made, /NH, and the pair of files when a write fails. Every REP packet
// packed here is held to the pair's rules by the fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"

namespace velk::test_support {
namespace {

const std::string kAll1(64, '\x01');  // NETFLAGS.DAT granting everything

std::string Block1(const std::string& name) { return Fit(name, 128); }

// The header offsets of a REP message file's messages.
std::vector<size_t> Offsets(const std::string& msg) {
  std::vector<size_t> out;
  for (size_t at = 128; at + 128 <= msg.size();) {
    out.push_back(at);
    at += 128 * static_cast<size_t>(std::max(1L, std::atol(msg.substr(at + 116, 6).c_str())));
  }
  return out;
}

std::string Hex(size_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "[%zx]\r\n", v);
  return b;
}

// A section made from a header of the test's messages.
std::string Made(size_t at, const std::string& to, const std::string& from, int conference) {
  return Hex(at) + "Utf8 = false\r\nTo = " + to + "\r\nSender = " + from +
         "\r\nSubject = SUBJECT\r\nConference: " + std::to_string(conference) + "\r\n\r\n";
}

class HeadersConvertTest : public ConversionTest {
 protected:
  // Messages in conference 7 (host) at 0x80, 0x180, ... with one text block
  // each; `heldBack` of them in conference 9, which has no line.
  Members Inbound(int count, const std::string& headers, std::vector<int> conferences = {}) {
    std::vector<QwkMessage> ms;
    for (int i = 0; i < count; ++i) {
      int k = i < static_cast<int>(conferences.size()) ? conferences[i] : 7;
      ms.push_back({.number = std::to_string(i + 1), .conference = k, .text = "text"});
    }
    Members m{{"MESSAGES.DAT", MessagesDat(ms)}, {"NETFLAGS.DAT", kAll1}};
    if (!headers.empty()) m["HEADERS.DAT"] = headers;
    return m;
  }
  void EarlierRep(Members members) {
    archives_["/node/NODEPKT.REP"] = std::move(members);
    disk_.AddFile("/node/NODEPKT.REP", "old archive");
  }
  bool LogHas(const std::string& line) {
    std::vector<std::string> log = Log();
    return std::find(log.begin(), log.end(), "     " + line) != log.end();
  }
};

TEST_F(HeadersConvertTest, SectionsCarriedDroppedReplacedAndMade) {
  Config({{5, 7}, {6, 8}});
  // Messages at 0x80 (7), 0x180 (9: no line, held back), 0x280 (7),
  // 0x380 (8), 0x480 (7).
  const std::string headers =
      "[080]\nTo: SYSOP\nSubject: A subject much longer than the twenty-five bytes\n"
      "Message-ID: <1.a@HUB>\nConference: 7\n\n"
      "[180]\nSubject: held back\nConference: 9\n"
      "[8A]\nSubject: no message here\n"
      "[280]\nSubject: the wrong conference\nConference: 8\n"
      "[380]\nSubject: first\nConference: 8\n"
      "[380]\n; the hub's second thought\nSubject: second\nConference: 8\n"
      "[poll:x]\nSubject: skipped\n";
  Packet('I', Inbound(5, headers, {7, 9, 7, 8, 7}));
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  std::vector<size_t> at = Offsets(RepMsg('I'));
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(RepMember('I', "HEADERS.DAT"),
            Hex(at[0]) +
                "Utf8 = false\r\nTo: HOST SYSOP\r\nSubject: A subject much longer than the "
                "twenty-five bytes\r\nMessage-ID: <1.a@HUB>\r\nConference: 5\r\n\r\n" +
                Made(at[1], "ALL", "SOMEONE", 5) + Hex(at[2]) +
                "Utf8 = false\r\nSubject: second\r\nConference: 6\r\n\r\n" +
                Made(at[3], "ALL", "SOMEONE", 5));
  EXPECT_TRUE(LogHas("HEADERS.DAT: 1 sections without an offset for a name skipped"));
  EXPECT_TRUE(LogHas("WARNING -- HEADERS.DAT section [380] given again: the last one is carried."));
  EXPECT_TRUE(LogHas(
      "WARNING -- HEADERS.DAT section [280] names another conference: one made from its header."));
  EXPECT_TRUE(LogHas("HEADERS.DAT: 2 sections carried, 2 made from headers"));
  EXPECT_TRUE(LogHas("HEADERS.DAT: 2 sections dropped: no message crossed at their offsets"));
}

// The message file is the same byte for byte with or without HEADERS.DAT,
// and with /NH the REP has none.
TEST_F(HeadersConvertTest, MessageFileUnchangedAndNhLeavesItOut) {
  std::string plain;
  for (const char* mode : {"none", "with", "/NH"}) {
    SCOPED_TRACE(mode);
    Fresh();
    Config({{5, 7}});
    std::string m = mode;
    Packet('I', Inbound(2, m == "none" ? "" : "[80]\nSubject: long enough to be cut off\n"));
    std::vector<std::string> args = {"HOSTPKT", "I"};
    if (m == "/NH") args.push_back("/nh");
    ASSERT_EQ(Run(args), 0);
    if (m == "none") plain = RepMsg('I');
    EXPECT_EQ(RepMsg('I'), plain);
    EXPECT_EQ(RepMember('I', "HEADERS.DAT") != "<none>", m == "with");
    EXPECT_EQ(LogHas("HEADERS.DAT left out (/NH)."), m == "/NH");
    EXPECT_EQ(LogHas("HEADERS.DAT: 1 sections carried, 1 made from headers"), m == "with");
  }
}

TEST_F(HeadersConvertTest, EarlierRepPacketTable) {
  QwkMessage old{.number = "5", .conference = 5, .to = "SYSOP", .text = "old"};
  const std::string oldMsg = Block1("NODEPKT") + QwkBlocks(old) + QwkBlocks(old);
  // A section of another writer, its last line without a line end.
  const std::string oldHeaders = "[80]\nSubject: earlier\nConference: 5\n[180]\nConference: 5";
  struct Case {
    const char* name;
    bool earlierHas, packetHas;
    std::string before;  // what the REP's HEADERS.DAT holds before the new sections
    bool made;           // the new message's section is made from its header
  };
  for (const Case& c : {
           Case{"earlier and packet have one", true, true, oldHeaders + "\r\n", false},
           Case{"only the earlier has one", true, false, oldHeaders + "\r\n", true},
           Case{"only the packet has one", false, true,
                Made(0x80, "SYSOP", "SOMEONE", 5) + Made(0x180, "SYSOP", "SOMEONE", 5), false},
           Case{"neither has one", false, false, "", false},
       }) {
    SCOPED_TRACE(c.name);
    Fresh();
    Config({{5, 7}});
    Members earlier{{"nodepkt.msg", oldMsg}};
    if (c.earlierHas) earlier["headers.dat"] = oldHeaders;
    EarlierRep(earlier);
    Packet('I', Inbound(1, c.packetHas ? "[80]\nSubject: new\nConference: 7\n" : ""));
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    const Members& rep = archives_["/node/NODEPKT.REP"];
    std::string name = c.earlierHas ? "headers.dat" : "HEADERS.DAT";
    if (!c.earlierHas && !c.packetHas) {
      EXPECT_EQ(rep.size(), 1u);
      continue;
    }
    ASSERT_EQ(rep.count(name), 1u);
    const std::string next = c.made ? Made(0x280, "ALL", "SOMEONE", 5)
                                    : "[280]\r\nUtf8 = false\r\nSubject: new\r\nConference: "
                                      "5\r\n\r\n";
    EXPECT_EQ(rep.at(name), c.before + next);
  }
}

// A HEADERS.DAT is never empty, and never made for nothing: none when no
// message crosses, even where the earlier packet's messages could get some.
TEST_F(HeadersConvertTest, NoMessageCrossesNoHeadersFile) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "with an earlier REP packet" : "new REP packet");
    Fresh();
    Config({{5, 7}});
    if (earlier) EarlierRep({{"NODEPKT.MSG", Block1("NODEPKT") + QwkBlocks({.conference = 5})}});
    Packet('I', Inbound(1, "[80]\nSubject: s\nConference: 9\n", {9}));
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepMember('I', "HEADERS.DAT"), "<none>");
    EXPECT_TRUE(LogHas("HEADERS.DAT: 1 sections dropped: no message crossed at their offsets"));
    for (const std::string& line : Log()) EXPECT_EQ(line.find("carried"), std::string::npos);
  }
}

TEST_F(HeadersConvertTest, NhTakesTheEarlierPacketsOneOut) {
  Config({{5, 7}});
  EarlierRep({{"NODEPKT.MSG", Block1("NODEPKT") + QwkBlocks({.conference = 5})},
              {"HEADERS.DAT", "[80]\r\nConference: 5\r\n"}});
  Packet('I', Inbound(1, "[80]\nSubject: s\n"));
  ASSERT_EQ(Run({"HOSTPKT", "I", "/NH"}), 0);
  EXPECT_EQ(RepMember('I', "HEADERS.DAT"), "<none>");
  EXPECT_EQ(Offsets(RepMsg('I')).size(), 2u);
  EXPECT_TRUE(LogHas("HEADERS.DAT of the earlier REP packet left out (/NH)."));
}

TEST_F(HeadersConvertTest, OutboundKeepsTheNodesLongFieldsAndIds) {
  Config({{5, 7}});
  QwkMessage m{.conference = 5, .to = "@SOMEONE", .text = "hello"};
  Packet('O', {{"MESSAGES.DAT", MessagesDat({m})},
               {"HEADERS.DAT",
                "[80]\r\nMessage-ID: <9.node@NODE>\r\nIn-Reply-To: <1.a@HUB>\r\nSubject: A node "
                "subject of more than twenty-five\r\nTo: @Someone Far Away\r\nSenderNetAddr: "
                "NODE\r\nConference: 5\r\n"}});
  ASSERT_EQ(Run({"HOSTPKT", "O", "/G"}), 0);
  EXPECT_EQ(RepMember('O', "HEADERS.DAT"),
            "[80]\r\nUtf8 = false\r\nMessage-ID: <9.node@NODE>\r\nIn-Reply-To: "
            "<1.a@HUB>\r\nSubject: A node subject of more than twenty-five\r\nTo: Someone Far "
            "Away\r\nWhenWritten: 20260307090500Z      0000\r\nConference: 7\r\n\r\n");
}

// Outbound, a message whose section has no Message-ID, or that has no
// section, gets one made from its content and its header's WhenWritten:
// the same in a second conversion, different for two messages.
TEST_F(HeadersConvertTest, OutboundIdsAreMadeWhereTheNodeGivesNone) {
  std::vector<std::string> runs;
  for (int run = 0; run < 2; ++run) {
    Fresh();
    Config({{5, 7}});
    QwkMessage a{.conference = 5, .text = "first"};
    QwkMessage b{.number = "2", .conference = 5, .text = "second"};
    Packet('O', {{"MESSAGES.DAT", MessagesDat({a, b})},
                 {"HEADERS.DAT", "[80]\nSubject: no ID given\nWhenWritten: 20260101120000Z  0\n"}});
    ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
    runs.push_back(RepMember('O', "HEADERS.DAT"));
  }
  EXPECT_EQ(runs[0], runs[1]);
  std::vector<std::string> ids;
  for (size_t at = runs[0].find("Message-ID: "); at != std::string::npos;
       at = runs[0].find("Message-ID: ", at + 1)) {
    ids.push_back(runs[0].substr(at + 12, runs[0].find('\r', at) - at - 12));
  }
  ASSERT_EQ(ids.size(), 2u) << runs[0];
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string& id : ids) {
    EXPECT_EQ(id.size(), 1 + 16 + 1 + 1 + 1 + 7 + 1) << id;
    EXPECT_EQ(id.substr(17), ".7@NODEPKT>") << id;
  }
  // The node's own WhenWritten stays; the made section gets the header's.
  EXPECT_NE(runs[0].find("WhenWritten: 20260101120000Z  0\r\n"), std::string::npos);
  EXPECT_NE(runs[0].find("WhenWritten: 20260307090500Z      0000\r\n"), std::string::npos);
  EXPECT_EQ(runs[0].find("WhenWritten: 20260307"), runs[0].rfind("WhenWritten: 20260307"));
}

// A message whose section says Utf8 = true is closed as UTF-8, with LF.
TEST_F(HeadersConvertTest, AUtf8SectionClosesItsMessageWithLf) {
  Config({{5, 7}});
  QwkMessage m{.conference = 7, .text = "Gr\xC3\xBC\xC3\x9F\ne aus K\xC3\xB6ln\n"};
  Packet('I', {{"MESSAGES.DAT", MessagesDat({m, m})},
               {"NETFLAGS.DAT", kAll1},
               {"HEADERS.DAT", "[80]\nUtf8 = true\n[180]\nUtf8 = false\n"}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  const std::string msg = RepMsg('I');
  std::vector<size_t> at = Offsets(msg);
  ASSERT_EQ(at.size(), 2u);
  const std::string utf8 = msg.substr(at[0] + 128, at[1] - at[0] - 128);
  const std::string other = msg.substr(at[1] + 128);
  EXPECT_EQ(utf8.find('\xE3'), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("\n--- VELK 2.10\n"), std::string::npos) << utf8;
  EXPECT_NE(other.find("--- VELK 2.10\xE3"), std::string::npos) << other;
}

// The record of converted packets fingerprints MESSAGES.DAT alone: the same
// messages with another HEADERS.DAT are already in the REP packet.
TEST_F(HeadersConvertTest, TheRecordFingerprintsTheMessagesAlone) {
  Config({{5, 7}});
  Packet('I', Inbound(1, "[80]\nSubject: first form\n"));
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  const Members before = archives_["/node/NODEPKT.REP"];
  Packet('I', Inbound(1, "[80]\nSubject: another form\n"));
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_TRUE(LogHas("This packet is already in C:\\NODE\\NODEPKT.REP: nothing appended."));
  EXPECT_EQ(archives_["/node/NODEPKT.REP"], before);
}

// A disk that fills up while HEADERS.DAT is written: the run fails and the
// earlier REP packet stays as it was, its pair of files with it.
TEST_F(HeadersConvertTest, UnwritableHeadersFileLeavesTheEarlierPacket) {
  for (bool earlierHas : {false, true}) {
    SCOPED_TRACE(earlierHas ? "earlier HEADERS.DAT" : "none earlier");
    Fresh();
    Config({{5, 7}});
    Members earlier{{"NODEPKT.MSG", Block1("NODEPKT") + QwkBlocks({.conference = 5})}};
    if (earlierHas) earlier["HEADERS.DAT"] = "[80]\r\nConference: 5\r\n";
    EarlierRep(earlier);
    const Members before = archives_["/node/NODEPKT.REP"];
    Packet('I', Inbound(1, "[80]\nSubject: s\n"));
    disk_.FailWritesTo("/work/VELKREP/HEADERS.DAT");
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
    disk_.FailWritesTo("");
    EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), "old archive");
    EXPECT_EQ(archives_["/node/NODEPKT.REP"], before);
    EXPECT_TRUE(LogHas("ERROR -- VELKREP\\HEADERS.DAT cannot be written."));
    EXPECT_TRUE(WorkDirsGone());
  }
}

}  // namespace
}  // namespace velk::test_support
