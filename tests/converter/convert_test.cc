// The message walk and the REP message file, through whole converter runs
// on MemoryDisk: headers, texts and tails byte for byte, conference runs and
// their log lines, the pre-existing REP packet, damaged block counts.
#include "converter/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archiver/extract.h"
#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace velk::test_support {
namespace {

// For runs where net status must not hold a message back. A zero byte at a conference line's place
// does hold it back, as the counting test below shows with its second byte.
const std::string kAll1(64, '\x01');  // NETFLAGS.DAT granting everything

// A REP message file opens with one 128-byte block that holds the name of the receiving packet,
// NODEPKT inbound and HOSTPKT outbound; the messages start behind it at offset 128. The same block
// alone also serves as a MESSAGES.DAT without messages.
std::string Block1(const std::string& name) { return Fit(name, 128); }

class ConvertTest : public ConversionTest {};

// One message through an inbound (host 7 to node 5) or outbound (node 5 to
// host 7) run, compared byte for byte with the REP message built from the
// rules.
TEST_F(ConvertTest, HeaderAndTextTable) {
  // A string and not the bare character: a literal plus a character would be pointer arithmetic,
  // not text.
  const std::string cr(1, kCr);
  // Exactly 4096 bytes, or 32 blocks: 100 letters and 3996 blanks. The case that adds 128 more
  // blanks loses those 128 only; trimming does not reach back over the border at 32 blocks, so the
  // blanks before it stay in the expected body.
  const std::string big = std::string(100, 'A') + std::string(32 * 128 - 100, ' ');
  // The defaults make an inbound message under rule Y with no switches and no taglines, so a case
  // names just what differs. An expected status, name or tag left at zero or empty means that the
  // incoming header's own value must come through unchanged.
  struct Case {
    const char* name;
    char direction = 'I';
    // /NT leaves the text as it came, without an added line end or tail and padded to whole
    // blocks, while the header rules still apply: status and SYSOP name change in its case. /G
    // puts an @ before both names inbound, does not double one already there, and drops the 25th
    // character of a full name to make room; outbound it takes the @ off again.
    std::vector<std::string> switches;
    QwkMessage in;
    std::string rule = "Y";
    std::string tagline;  // the conference's own tagline for the direction
    std::string defaultTagline;
    // Expected:
    std::string body;
    char status = 0;
    // SYSOP in any case, filled up with blanks or zero bytes, becomes the host's sysop inbound and
    // the node's sysop outbound. The whole 25-byte field counts: a leading blank or a letter in
    // its last byte makes it another name, which is kept.
    std::string to, from;
    // Expected as '*' where the run adds a tagline; a tail without one leaves the tag as it was.
    char tag = 0;
  };
  // The first argument of Tail is true when the text has a tear line of its own. That takes "---"
  // behind a line end: one that opens the text is not found, and "-- " does not count. A message
  // that arrives tagged with '*' gets no tail at all. Text is trimmed of blanks and zero bytes at
  // its end and then closed with a line end if it has none, so "Hello" with or without one gives
  // the same body.
  std::vector<Case> cases = {
      {.name = "plain text, no tagline",
       .in = {.text = "Hello" + cr},
       .body = "Hello" + cr + Tail(false, "")},
      {.name = "tagline",
       .in = {.text = "Hello" + cr},
       .tagline = "Our tag",
       .body = "Hello" + cr + Tail(false, "Our tag"),
       .tag = '*'},
      {.name = "default tagline when the conference has none",
       .in = {.text = "Hello" + cr},
       .defaultTagline = "Default tag",
       .body = "Hello" + cr + Tail(false, "Default tag"),
       .tag = '*'},
      {.name = "existing tear line and tagline",
       .in = {.text = "Hi" + cr + "--- Other 1.0" + cr},
       .tagline = "Tag",
       .body = "Hi" + cr + "--- Other 1.0" + cr + Tail(true, "Tag"),
       .tag = '*'},
      {.name = "existing tear line, no tagline",
       .in = {.text = "Hi" + cr + "--- Other 1.0" + cr},
       .body = "Hi" + cr + "--- Other 1.0" + cr + Tail(true, "")},
      {.name = "a signature line \"-- \" is no tear line",
       .in = {.text = "Hi" + cr + "-- " + cr + "Joe" + cr},
       .tagline = "Tag",
       .body = "Hi" + cr + "-- " + cr + "Joe" + cr + Tail(false, "Tag"),
       .tag = '*'},
      {.name = "tagged text ending in a line end and one zero byte",
       .in = {.text = "Hello" + cr + std::string(1, '\0'), .tag = '*'},
       .body = "Hello" + cr},
      {.name = "tear line on the first line is not found",
       .in = {.text = "--- first" + cr},
       .body = "--- first" + cr + Tail(false, "")},
      {.name = "tagged message gets no tail",
       .in = {.text = "Hello", .tag = '*'},
       .tagline = "Tag",
       .body = "Hello" + cr},
      {.name = "text without line end",
       .in = {.text = "Hello"},
       .body = "Hello" + cr + Tail(false, "")},
      {.name = "trailing blanks and zero bytes trimmed back to the line end",
       .in = {.text = "Hello" + cr + std::string("\0\0  \0", 5)},
       .body = "Hello" + cr + Tail(false, "")},
      {.name = "header only",
       .in = {.text = ""},
       .tagline = "T",
       .body = cr + Tail(false, "T"),
       .tag = '*'},
      {.name = "count with leading blanks is kept when it reads right",
       .in = {.text = "x" + cr, .count = "  2", .tag = '*'},
       .body = "x" + cr},
      {.name = "blank last chunk of a long text is lost to trimming",
       .in = {.text = big + std::string(128, ' ')},
       .body = big + cr + Tail(false, "")},
      {.name = "tear mark split across the chunk border",
       .in = {.text = std::string(32 * 128 - 1, 'x') + cr + "--- X" + cr},
       .tagline = "Tag",
       .body = std::string(32 * 128 - 1, 'x') + cr + "--- X" + cr + Tail(true, "Tag"),
       .tag = '*'},
      {.name = "tear mark in an early chunk",
       .in = {.text = "a" + cr + "--- X" + cr + std::string(40 * 128, 'y')},
       .body = "a" + cr + "--- X" + cr + std::string(40 * 128, 'y') + cr + Tail(true, "")},
      {.name = "/NT leaves the text alone",
       .switches = {"/NT"},
       .in = {.status = '*', .from = "sysop", .text = "Hello"},
       .rule = "C",
       .tagline = "Tag",
       .body = PadBlocks("Hello"),
       .status = ' ',
       .from = "HOST SYSOP"},
      {.name = "/NT header only", .switches = {"/NT"}, .in = {.text = ""}, .body = ""},
      {.name = "SYSOP names",
       .in = {.to = "Sysop", .from = std::string("sysop\0\0", 7), .text = "x"},
       .body = "x" + cr + Tail(false, ""),
       .to = "HOST SYSOP",
       .from = "HOST SYSOP"},
      {.name = "a 25th name byte prevents the SYSOP match",
       .in = {.to = "SYSOP" + std::string(19, ' ') + "X",
              .from = "sysop" + std::string(19, '\0') + "y",
              .text = "x"},
       .body = "x" + cr + Tail(false, "")},
      {.name = "leading blank prevents the SYSOP match",
       .in = {.to = " SYSOP", .text = "x"},
       .body = "x" + cr + Tail(false, "")},
      {.name = "/G inbound adds @",
       .switches = {"/G"},
       .in = {.to = "@ALREADY", .from = "sysop", .text = "x"},
       .body = "x" + cr + Tail(false, ""),
       .from = "@HOST SYSOP"},
      {.name = "/G inbound cuts a full name",
       .switches = {"/G"},
       .in = {.to = std::string(25, 'N'), .text = "x"},
       .body = "x" + cr + Tail(false, ""),
       .to = "@" + std::string(24, 'N'),
       .from = "@SOMEONE"},
      {.name = "/G outbound removes @",
       .direction = 'O',
       .switches = {"/G"},
       .in = {.to = "@ALL", .from = "JOE", .text = "x"},
       .tagline = "Node tag",
       .body = "x" + cr + Tail(false, "Node tag"),
       .to = "ALL",
       .tag = '*'},
      {.name = "/G outbound takes @ off a full name, a blank behind",
       .direction = 'O',
       .switches = {"/G"},
       .in = {.to = "@" + std::string(23, 'N') + "Z",
              .from = "@" + std::string(23, 'F') + "Y",
              .text = "x"},
       .tagline = "Node tag",
       .body = "x" + cr + Tail(false, "Node tag"),
       .to = std::string(23, 'N') + "Z",
       .from = std::string(23, 'F') + "Y",
       .tag = '*'},
      {.name = "outbound SYSOP is the node sysop",
       .direction = 'O',
       .in = {.to = "SYSOP", .text = "x"},
       .body = "x" + cr + Tail(false, ""),
       .to = "NODE SYSOP"},
      {.name = "conference reduced by 8192",
       .in = {.conference = 8192 + 7, .text = "x"},
       .body = "x" + cr + Tail(false, "")},
  };
  // Rule C makes a private message public. These five statuses turn into a blank and the five of
  // the next loop into '-'; each character is a case of its own, so a failure names the one status
  // at fault.
  for (char status : std::string("*~%!$")) {
    cases.push_back({.name = "rule C to blank",
                     .in = {.status = status, .text = "x"},
                     .rule = "C",
                     .body = "x" + cr + Tail(false, ""),
                     .status = ' '});
  }
  // The X shows that a status which is no usual QWK mark also ends up as '-' under rule C.
  for (char status : std::string("+`^#X")) {
    cases.push_back({.name = "rule C to -",
                     .in = {.status = status, .text = "x"},
                     .rule = "C",
                     .body = "x" + cr + Tail(false, ""),
                     .status = '-'});
  }
  // The rule is compared exactly: a small c does not rewrite the status, a small n does not hold
  // the message back, and CX is not C.
  for (const char* rule : {"Y", "c", "n", "CX"}) {
    cases.push_back({.name = "other rules keep the private status",
                     .in = {.status = '*', .text = "x"},
                     .rule = rule,
                     .body = "x" + cr + Tail(false, "")});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.name << ", rule " << c.rule << ", status " << static_cast<int>(c.in.status));
    // Without a new disk and empty archives the run would find the REP packet of the case before
    // and append to it, and the comparison of the whole file would fail.
    disk_ = MemoryDisk("/work");
    disk_.AddDir("/host");
    disk_.AddDir("/node");
    archives_.clear();
    bool in = c.direction == 'I';
    // Node conference 5 is paired with host conference 7. The tagline goes in the column that the
    // direction reads, the host's inbound and the node's outbound, and the other stays empty. The
    // default taglines below are split the same way.
    ConfLine line{5, 7, c.rule, in ? "" : c.tagline, in ? c.tagline : ""};
    Config({line}, in ? "" : c.defaultTagline, in ? c.defaultTagline : "");
    QwkMessage m = c.in;
    // Conference 1 is taken as "not set" and replaced by the sending side's number, so a case
    // cannot ask for conference 1 itself. The case with 8199 keeps its number and must still pair
    // with 7, as 8199 - 8192 = 7.
    if (m.conference == 1) m.conference = in ? 7 : 5;
    // An unpaired message behind it, so a status outside the set still
    // has a last header for the data-end scan to find.
    Members packet{{"MESSAGES.DAT", MessagesDat({m, {.conference = 999}})}};
    // Inbound only: the outbound runs convert their messages without a NETFLAGS.DAT.
    if (in) packet["NETFLAGS.DAT"] = kAll1;
    Packet(c.direction, packet);
    std::vector<std::string> args{"HOSTPKT", std::string(1, c.direction)};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    ASSERT_EQ(Run(args), 0) << Screen();
    // Built from m and not from c.in, since the conference may have been filled in above. The
    // second value is the number on the receiving side.
    RepExpect e{QwkHeader(m), in ? 5 : 7, c.status, c.to, c.from, c.tag, c.body};
    // One message only: that of conference 999 has no conference line and must not cross, which
    // comparing the whole file proves as well.
    std::string expected = Block1(in ? "NODEPKT" : "HOSTPKT") + RepBlocks(e);
    EXPECT_EQ(RepMsg(c.direction), expected);
  }
}

// The two messages share a conference, so only the status decides: '+' is private and held back,
// '-' is public and crosses. Silent means that no log line appears at the message itself; it is
// left out of the "Messages: 1" count and told once, before the exit line.
TEST_F(ConvertTest, PrivateRuleNSkipsSilently) {
  Config({{5, 7, "N"}});
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.status = '+', .conference = 7, .text = "p"},
                                             {.status = '-', .conference = 7, .text = "q"}})},
               {"NETFLAGS.DAT", kAll1}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  // The same values as the second message above, to rebuild the header that it came with.
  QwkMessage pub{.status = '-', .conference = 7, .text = "q"};
  EXPECT_EQ(RepMsg('I'),
            Block1("NODEPKT") + RepBlocks({QwkHeader(pub), 5, 0, "", "", 0,
                                           "q" + std::string(1, kCr) + Tail(false, "")}));
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                       "     Packet net status verified",
                       "       QWK Conf    7 --> REP Conf    5   Messages: 1 ",
                       "     Total messages: 1", "     Conf 7: 1 message not sent: private, rule N",
                       "     Exiting with DOS Errorlevel 0"}));
}

// What does not cross is counted per conference and reason, in one line
// each before the exit line; a vote (status "V", one block) never crosses.
TEST_F(ConvertTest, HeldBackMessagesAreCountedByConferenceAndReason) {
  // Conference 7 holds private messages back; 11 has the default rule Y, so what it loses is lost
  // for other reasons.
  Config({{5, 7, "N"}, {6, 11}});
  // Ten messages, of which the first alone crosses. For conference 7 the '+' and the two-block V
  // count as private, and the two one-block V's as votes: a V is a vote only when it is a header
  // and nothing more. The V in 11 counts as a vote and not as missing net status. With two each
  // for 9 and for the plain messages in 11, the nine held back are 2 + 2 + 2 + 2 + 1.
  std::vector<QwkMessage> msgs = {
      {.conference = 7, .text = "a"},
      {.status = '+', .conference = 7, .text = "private"},
      {.status = 'V', .conference = 7, .text = ""},
      {.conference = 9, .text = "unpaired"},
      {.conference = 11, .text = "no net status"},
      {.status = 'V', .conference = 11, .text = ""},
      {.conference = 11, .text = "no net status"},
      {.status = 'V', .conference = 7, .text = ""},
      {.status = 'V', .conference = 7, .text = "a private V of two blocks"},
      // A status outside the set is no header to the data-end scan: the
      // last message is a plain one.
      {.conference = 9, .text = "unpaired"},
  };
  // Line 1 (7) has net status, line 2 (11) has none, unpaired ones have.
  Packet('I',
         {{"MESSAGES.DAT", MessagesDat(msgs)}, {"NETFLAGS.DAT", std::string("\x01\x00\x01", 3)}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMsg('I'),
            Block1("NODEPKT") + RepBlocks({QwkHeader(msgs[0]), 5, 0, "", "", 0,
                                           "a" + std::string(1, kCr) + Tail(false, "")}));
  std::vector<std::string> log = Log();
  const std::vector<std::string> held = {
      "     Conf 7: 2 messages not sent: private, rule N",
      "     Conf 7: 2 messages not sent: vote",
      "     Conf 9: 2 messages not sent: no conference line",
      "     Conf 11: 2 messages not sent: no net status from host",
      "     Conf 11: 1 message not sent: vote",
  };
  // Room for the five held lines, the total before them and the exit line after them; the index
  // arithmetic below would otherwise leave the vector.
  ASSERT_GE(log.size(), held.size() + 2);
  EXPECT_EQ(log[log.size() - held.size() - 2], "     Total messages: 1");
  // From the end: the last line is the exit line, the five before it are the held ones, and the
  // total stands seventh from last.
  EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(held.size()) - 1, log.end() - 1),
            held);
  // The per-message net-status line stays; a vote gets none.
  EXPECT_EQ(std::count(log.begin(), log.end(), "     Conf 11 does not have net status from host"),
            2);
  std::string screen = Screen();
  EXPECT_NE(screen.find("Total messages: 1\nConf 7: 2 messages not sent: private, rule N\n"),
            std::string::npos)
      << screen;
}

// The members of a real packet of the test data, by name.
std::map<std::string, std::string> RealPacket(const std::string& name) {
  // Unpacked into a directory on the real disk, because the extractor writes files, then read back
  // into the map form that Packet takes.
  TempDir dir;
  std::string err;
  // Not an ASSERT: that returns without a value and does not compile in a function that returns
  // one. A failed unpacking is thus reported here, and the caller goes on with whatever members
  // there are.
  EXPECT_TRUE(archiver::ExtractArchive(VELK_TEST_DATA "/real/" + name, dir.path(), &err)) << err;
  std::map<std::string, std::string> members;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    members[entry.path().filename().string()] = ReadFileText(entry.path().string());
  }
  return members;
}

// A real hub's packet cut behind its vote, so a vote is the last block of
// MESSAGES.DAT: the data end lies behind it, not before it, and the poll
// and the vote are counted as votes, not read as the packet's trailer.
TEST_F(ConvertTest, AVoteThatIsTheLastBlockIsCountedAsAVote) {
  Config({{1, 2001}, {2, 2002}, {3, 2003}});
  Members packet = RealPacket("SYNCHUB-HEADERS.QWK");
  // A reference, so the cut below changes the packet itself; it must be made before Packet takes
  // its copy.
  std::string& messages = packet.at("MESSAGES.DAT");
  // Checks the test data before the cut relies on it: the status byte V, then a message number
  // that begins with 3.
  ASSERT_EQ(messages.substr(0x200, 2), "V3");  // the vote, behind the poll
  // 0x280 is 640 bytes, or five blocks, and the vote at 0x200 is the last of them.
  messages.resize(0x280);
  Packet('I', packet);
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 6u);
  // The sections of the two messages cut off are dropped.
  EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
            (std::vector<std::string>{
                "       QWK Conf 2001 --> REP Conf    1   Messages: 1 ", "     Total messages: 1",
                "     Conf 2001: 2 messages not sent: vote", "     HEADERS.DAT: 1 sections carried",
                "     HEADERS.DAT: 2 sections dropped: no message crossed at their offsets",
                "     Exiting with DOS Errorlevel 0"}));
  // The name block, one header and one text block: neither the poll nor the vote has left a block
  // behind.
  EXPECT_EQ(RepMsg('I').size(), 128u * 3);
}

// Votes never cross, so no REP packet holds a VOTING.DAT, in either
// direction: not from the packet converted (a real hub's, which has one),
// and not from an earlier REP packet that had one (found case-blind),
// which is said.
TEST_F(ConvertTest, NoRepPacketEverHoldsAVotingDat) {
  struct Case {
    const char* name;
    char direction;
    const char* earlierVoting;  // the earlier REP packet's VOTING.DAT name, if any
  };
  for (const Case& c : {Case{"inbound", 'I', nullptr}, Case{"outbound", 'O', nullptr},
                        Case{"inbound onto an earlier REP", 'I', "voting.dat"},
                        Case{"outbound onto an earlier REP", 'O', "VOTING.DAT"}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    Config({{1, 2001}, {2, 2002}, {3, 2003}});
    const bool inbound = c.direction == 'I';
    Members packet = RealPacket("SYNCHUB-HEADERS.QWK");
    // Without a VOTING.DAT in the source packet the test would pass and prove nothing.
    ASSERT_EQ(packet.count("VOTING.DAT"), 1u);
    if (!inbound) {
      // The node's own packet, numbered by the node's conferences.
      std::string& messages = packet.at("MESSAGES.DAT");
      // Starts behind the first block, which is no message, and looks at each block, since the
      // header's place is told by its content.
      for (size_t at = 128; at < messages.size(); at += 128) {
        // A header has its time as hh:mm from offset 16, so the colon stands at 18.
        if (messages[at + 18] != ':') continue;  // a text block
        // The conference is two bytes, low byte first. For 2001 they are 0xD1 and 0x07: 7 * 256 +
        // 209. The casts matter, as a signed char would turn 0xD1 into a negative number and spoil
        // the sum.
        int conference = static_cast<uint8_t>(messages[at + 123]) |
                         static_cast<uint8_t>(messages[at + 124]) << 8;
        // 2001 to 2003 become 1 to 3, the node's side of the conference lines. They fit in the low
        // byte, so the high byte has to be cleared; leaving 0x07 there would give 1793 and more.
        messages[at + 123] = static_cast<char>(conference - 2000);
        messages[at + 124] = '\0';
      }
    }
    Packet(c.direction, packet);
    const std::string repPath = RepPath(c.direction);
    const std::string msgName = MsgName(c.direction);
    const std::string block1 = Block1(inbound ? "NODEPKT" : "HOSTPKT");
    // An earlier REP packet needs both parts: the file on the disk, by which the run sees it, and
    // the archive entry, which is what the fake unpack command hands out.
    if (c.earlierVoting != nullptr) {
      archives_[repPath] = {{msgName, block1}, {c.earlierVoting, "[0]\n"}};
      disk_.AddFile(repPath, "old archive");
    }
    ASSERT_EQ(Run({"HOSTPKT", std::string(1, c.direction)}), 0);
    const Members& rep = archives_[repPath];
    std::vector<std::string> names;
    // The map is sorted by name, so HEADERS.DAT comes before either message file and the list can
    // be compared in order.
    for (const auto& [name, bytes] : rep) names.push_back(name);
    // The packet's HEADERS.DAT is carried; its VOTING.DAT never.
    EXPECT_EQ(names, (std::vector<std::string>{"HEADERS.DAT", msgName}));
    // Seven blocks are the name block and two for each of the three messages. The earlier REP
    // packet held its name block alone, so appending to it gives the same size as starting anew.
    EXPECT_EQ(rep.at(msgName).size(), 128u * 7) << "three messages and their closings";
    const std::vector<std::string> log = Log();
    const std::string said =
        "     VOTING.DAT of " +
        std::string(inbound ? "C:\\NODE\\NODEPKT.REP" : "C:\\HOST\\HOSTPKT.REP") +
        " left out: votes are not carried.";
    // Said just when an earlier REP packet had the file; leaving out the converted packet's own
    // VOTING.DAT is not logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), said), c.earlierVoting != nullptr ? 1 : 0);
    EXPECT_TRUE(WorkDirsGone());
  }
}

TEST_F(ConvertTest, ConferenceRunsLogLinesAndScreen) {
  // Conference 9 is paired with -1 and conference 1234 with nothing.
  Config({{5, 7}, {-1, 9}, {6, 7}, {12345, 11}});
  std::vector<QwkMessage> msgs;
  // Conference 7 comes twice, with others between, so it must be logged as two runs. It also has
  // two conference lines, and the first, to node 5, is the one used.
  for (int conf : {7, 7, 9, 11, 1234, 7}) msgs.push_back({.conference = conf, .text = "t"});
  Packet('I', {{"MESSAGES.DAT", MessagesDat(msgs)}, {"NETFLAGS.DAT", kAll1}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  // One line for each unbroken run of a conference: 2 + 0 + 1 + 0 + 1 gives the total of 4. The
  // number 12345 is shown as 2345, as the log column keeps the last four digits; the message file
  // below has it whole.
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                                      "     Packet net status verified",
                                      "       QWK Conf    7 --> REP Conf    5   Messages: 2 ",
                                      "       QWK Conf    9 --> REP Conf   -1   Messages: 0 ",
                                      "       QWK Conf   11 --> REP Conf 2345   Messages: 1 ",
                                      "       QWK Conf 1234 --> REP Conf   -1   Messages: 0 ",
                                      "       QWK Conf    7 --> REP Conf    5   Messages: 1 ",
                                      "     Total messages: 4",
                                      "     Conf 9: 1 message not sent: no conference line",
                                      "     Conf 1234: 1 message not sent: no conference line",
                                      "     Exiting with DOS Errorlevel 0"}));
  std::string screen = Screen();
  // The number is written in place: the last one shown, with no digit of
  // the longer one before it left over.
  EXPECT_NE(screen.find("\n\nCreating NODEPKT.MSG -- Processing conference 7\n"
                        "Total messages: 4\nConf 9: 1 message not sent: no conference line\n"
                        "Conf 1234: 1 message not sent: no conference line\n"
                        "\nPacking C:\\NODE\\NODEPKT.REP ... Done\n\n"
                        "Conversion completed.\n"),
            std::string::npos)
      << screen;
  std::string rep = RepMsg('I');
  // The name block and two blocks for each of the four messages that crossed.
  ASSERT_EQ(rep.size(), 128u * 9);
  // The message from 11 is the third to cross, so its header is block 5, counting from 0 (blocks 1
  // and 3 hold the two before it). The conference stands there twice: as text in the number field
  // and as two bytes, 0x39 and 0x30, that is 48 * 256 + 57 = 12345.
  EXPECT_EQ(rep.substr(128 * 5 + 1, 7), "12345  ");
  EXPECT_EQ(static_cast<uint8_t>(rep[128 * 5 + 123]) | static_cast<uint8_t>(rep[128 * 5 + 124])
                                                           << 8,
            12345);
  // The unpacking of the QWK packet and the packing of the REP; with no earlier REP packet there
  // is no unpacking between them.
  ASSERT_EQ(runner_.Calls().size(), 2u);
  EXPECT_EQ(runner_.Calls()[1].command.dosText, "PKZIP -m  C:\\NODE\\NODEPKT.REP> NUL");
  EXPECT_EQ(runner_.Calls()[1].cwd, "/work/VELKREP");
  EXPECT_TRUE(WorkDirsGone());
  // The run does not delete the packet it converted.
  EXPECT_TRUE(disk_.HasFile("/host/HOSTPKT.QWK"));
}

TEST_F(ConvertTest, NoMessages) {
  // Two forms of "no messages": a file with the first block alone and a file of no bytes. Both
  // must end well.
  for (std::string dat : {Block1("EMPTY"), std::string()}) {
    SCOPED_TRACE(dat.size());
    disk_ = MemoryDisk("/work");
    disk_.AddDir("/host");
    Config({{5, 7}});
    Packet('O', {{"MESSAGES.DAT", dat}});
    ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
    // A REP packet is packed all the same, with nothing in its message file but the name block.
    EXPECT_EQ(RepMsg('O'), Block1("HOSTPKT"));
    std::string screen = Screen();
    EXPECT_NE(screen.find("Creating HOSTPKT.MSG -- Processing conference\nPacking"),
              std::string::npos)
        << screen;
    // With no messages there is neither a conference line nor a total in the log.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"     NODE packet NODEPKT.QWK --> HOST packet HOSTPKT.REP",
                                        "     Exiting with DOS Errorlevel 0"}));
  }
}

// 40000 is above 32767, the most a signed 16-bit count can hold; such a count would show -25536.
TEST_F(ConvertTest, CountsOfAHubPacketStayPositive) {
  Config({{5, 7}});
  // Header-only messages, tagged so that no tail is added, keep this large packet as small as it
  // can be.
  std::vector<QwkMessage> msgs(40000, QwkMessage{.conference = 5, .text = "", .tag = '*'});
  Packet('O', {{"MESSAGES.DAT", MessagesDat(msgs)}});
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "       QWK Conf    5 --> REP Conf    7   Messages: 40000 ");
  EXPECT_EQ(log[log.size() - 2], "     Total messages: 40000");
  // Each message grows from one block to two, because an empty text still gets its closing line
  // end: 40000 * 256 bytes behind the first 128.
  EXPECT_EQ(RepMsg('O').size(), 128u + 40000u * 256u);
}

TEST_F(ConvertTest, PreExistingRepIsExtended) {
  Config({{5, 7}});
  QwkMessage old{.number = "5", .conference = 5, .text = "old"};
  std::string oldMsg = Block1("NODEPKT") + QwkBlocks(old);
  // The message file is stored in small letters on purpose: it must be found whatever its case,
  // and extended under the name it has instead of a second file being made beside it. EXTRA.TXT
  // stands for members that the converter does not handle.
  archives_["/node/NODEPKT.REP"] = {{"nodepkt.msg", oldMsg}, {"EXTRA.TXT", "kept"}};
  disk_.AddFile("/node/NODEPKT.REP", "old archive");
  QwkMessage m{.conference = 7, .text = "new"};
  Packet('I', {{"MESSAGES.DAT", MessagesDat({m})}, {"NETFLAGS.DAT", kAll1}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  // Three commands: unpack the QWK packet, unpack the earlier REP, pack the new one. The checks
  // below index the second.
  ASSERT_GE(runner_.Calls().size(), 3u);
  EXPECT_EQ(runner_.Calls()[1].command.dosText, "PKUNZIP  C:\\NODE\\NODEPKT.REP> NUL");
  EXPECT_EQ(runner_.Calls()[1].cwd, "/work/VELKREP");
  const Members& rep = archives_["/node/NODEPKT.REP"];
  ASSERT_EQ(rep.count("nodepkt.msg"), 1u);
  // The old bytes come first and unchanged; the new message goes behind them, with no second name
  // block.
  EXPECT_EQ(rep.at("nodepkt.msg"),
            oldMsg + RepBlocks({QwkHeader(m), 5, 0, "", "", 0,
                                "new" + std::string(1, kCr) + Tail(false, "")}));
  EXPECT_EQ(rep.count("EXTRA.TXT"), 1u);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], "     Pre-existing C:\\NODE\\NODEPKT.REP file found.");
  EXPECT_TRUE(WorkDirsGone());
}

TEST_F(ConvertTest, PreExistingMessageFileWithAPartialBlockIsPadded) {
  Config({{5, 7}});
  // 131 bytes, so the last block holds three bytes only. It must be filled up to 256 before
  // anything is appended, or the new header would start off a block border and no reader could
  // find it.
  archives_["/node/NODEPKT.REP"] = {{"NODEPKT.MSG", Block1("NODEPKT") + "xyz"}};
  disk_.AddFile("/node/NODEPKT.REP", "old archive");
  QwkMessage m{.conference = 7, .text = "new", .tag = '*'};
  Packet('I', {{"MESSAGES.DAT", MessagesDat({m})}, {"NETFLAGS.DAT", kAll1}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMsg('I'),
            Block1("NODEPKT") + Fit("xyz", 128) +
                RepBlocks({QwkHeader(m), 5, 0, "", "", 0, "new" + std::string(1, kCr)}));
}

// A pack command that cannot start is named with the reason; the run fails
// as for any failed pack.
TEST_F(ConvertTest, APackThatCannotStartIsNamedWithItsReason) {
  Config({{5, 7}});
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7}})}, {"NETFLAGS.DAT", kAll1}});
  // Replaces the fixture's action completely, so the unpacking has to be done here too, or the run
  // would end before it ever came to pack.
  runner_.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
    if (cmd.programWords[0] != "PKUNZIP") {
      // The first value says that the command never started, so there is no exit status to report
      // and the text gives the reason.
      return platform::RunResult{false, -1, false, "No such file or directory"};
    }
    for (const auto& [name, bytes] : archives_[cmd.packetArgument]) {
      disk_.AddFile(cwd + "/" + name, bytes);
    }
    return platform::RunResult{true, 0};
  });
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 1);
  // The command is quoted without the "> NUL" that the command line run carries.
  const std::string line =
      "ERROR -- Pack command \"PKZIP -m  C:\\NODE\\NODEPKT.REP\" cannot start: No such file or "
      "directory.";
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "     " + line), log.end());
  EXPECT_EQ(log[log.size() - 2], "     Conversion not successful.");
  EXPECT_FALSE(disk_.HasFile("/node/NODEPKT.REP"));
  const std::string screen = Screen();
  EXPECT_NE(screen.find("\nConversion not successful.\n"), std::string::npos) << screen;
}

// A pack fails when its command ends with a nonzero status or leaves the
// REP packet as it was; whatever the command did, a REP packet that was
// there before is put back as it was, and none is left where there was none.
TEST_F(ConvertTest, PackFailure) {
  struct Case {
    const char* name;
    int status;
    // What the pack command does to the REP packet before it ends.
    enum { kNothing, kDamages, kRemoves } does;
    // False where the command ends with 0 and still leaves no new REP packet: there is no status
    // to name, so the run says only that the conversion was not successful.
    bool reportsStatus;
    // Ran past the archivers' bound and was killed.
    bool killed = false;
  };
  for (const Case& c :
       {Case{"fails", 1, Case::kNothing, true},
        Case{"damages it, then fails", 3, Case::kDamages, true},
        Case{"removes it, then fails", 2, Case::kRemoves, true},
        Case{"ends well, but packs nothing", 0, Case::kNothing, false},
        Case{"hangs, half written, and is killed", 137, Case::kDamages, true, true}}) {
    // Each way of failing is tried with and without an earlier REP packet, as the two need
    // opposite clean-up: put the old one back, or remove what the command left.
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (earlier ? ", with an earlier REP packet" : ""));
      Fresh();
      Config({{5, 7}});
      if (earlier) {
        archives_["/node/NODEPKT.REP"] = {{"NODEPKT.MSG", Block1("NODEPKT")}};
        disk_.AddFile("/node/NODEPKT.REP", "old archive");
      }
      Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7}})}, {"NETFLAGS.DAT", kAll1}});
      runner_.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
        if (cmd.programWords[0] == "PKUNZIP") {
          for (const auto& [name, bytes] : archives_[cmd.packetArgument]) {
            disk_.AddFile(cwd + "/" + name, bytes);
          }
          return platform::RunResult{true, 0};
        }
        // The pack command must carry the time limit, or a hanging archiver would stop the run for
        // good.
        EXPECT_EQ(cmd.timeoutSeconds, converter::kArchiverTimeoutSeconds);
        // Written even where no REP packet was before, so that case checks that the half archive
        // is taken away again.
        if (c.does == Case::kDamages) disk_.AddFile("/node/NODEPKT.REP", "half an archive");
        if (c.does == Case::kRemoves) (void)disk_.DeleteFile("/node/NODEPKT.REP");
        return platform::RunResult{true, c.status, c.killed};
      });
      // Not 0: the batch file must keep the packet for a later run.
      ASSERT_EQ(Run({"HOSTPKT", "I"}), 1);
      const std::string status =
          "ERROR -- Pack command \"PKZIP -m  C:\\NODE\\NODEPKT.REP\" " +
          (c.killed ? "ran longer than 3600 seconds and was killed."
                    : "ended with exit status " + std::to_string(c.status) + ".");
      std::string screen = Screen();
      // The killed pack's longer line wraps on the screen; the log has it whole.
      if (!c.killed) {
        EXPECT_NE(screen.find("Packing C:\\NODE\\NODEPKT.REP ... Not successful\n" +
                              (c.reportsStatus ? status + "\n" : std::string()) +
                              "\nConversion not successful.\n"),
                  std::string::npos)
            << screen;
      }
      // The screen's closing line is the log's, never "completed".
      EXPECT_EQ(screen.find("Conversion completed."), std::string::npos) << screen;
      std::vector<std::string> log = Log();
      ASSERT_GE(log.size(), 3u);
      EXPECT_EQ(log.back(), "     Exiting with DOS Errorlevel 1");
      // The last line before the exit line is the command's status where there is one to report.
      // The general line is expected in that place only when the command itself ended well.
      EXPECT_EQ(log[log.size() - 2],
                c.reportsStatus ? "     " + status : "     Conversion not successful.");
      // True only with an earlier packet: a failed pack must neither lose the old one nor leave a
      // new one.
      EXPECT_EQ(disk_.HasFile("/node/NODEPKT.REP"), earlier);
      if (earlier) {
        EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), "old archive");
      }
      // Nothing but the packet itself is left in the packet directory.
      EXPECT_EQ(disk_.ListFiles("/node"),
                earlier ? std::vector<std::string>{"NODEPKT.REP"} : std::vector<std::string>{});
      EXPECT_TRUE(WorkDirsGone());
    }
  }
}

// A pack command killed midway leaves its temporary file beside the REP
// packet; the failed pack takes it away, as no later run looks for it.
TEST_F(ConvertTest, AFailedPackLeavesNoTemporaryFileOfItsCommand) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "with an earlier REP packet" : "without");
    Fresh();
    Config({{5, 7}});
    if (earlier) {
      archives_["/node/NODEPKT.REP"] = {{"NODEPKT.MSG", Block1("NODEPKT")}};
      disk_.AddFile("/node/NODEPKT.REP", "old archive");
    }
    // Stays to the end: the clean-up has to go by the REP packet's name and not take each file
    // that ends in .tmp.
    disk_.AddFile("/node/OTHER.TMP", "not the pack's");
    Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7}})}, {"NETFLAGS.DAT", kAll1}});
    // The runner is copied into the lambda before its action is replaced. Calling runner_ itself
    // from here would come back to this same lambda without end. The lambda is mutable so that Run
    // can be called on the copy.
    runner_.SetAction(
        [this, inner = runner_](const platform::Command& c, const std::string& cwd) mutable {
          if (c.programWords[0] != "PKZIP") return inner.Run(c, cwd);
          // The name holds that of the REP packet between a leading dot and the command's own
          // ending, which ties the file to this pack.
          disk_.AddFile("/node/.NODEPKT.REP.pkzip-0123abcd-1.tmp", "half");
          return platform::RunResult{true, 137};
        });
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 1);
    const std::vector<std::string> left = earlier
                                              ? std::vector<std::string>{"NODEPKT.REP", "OTHER.TMP"}
                                              : std::vector<std::string>{"OTHER.TMP"};
    EXPECT_EQ(disk_.ListFiles("/node"), left);
  }
}

TEST_F(ConvertTest, EarlierRepThatCannotBeUnpackedIsLeftAlone) {
  Config({{5, 7}});
  // A file on the disk without an entry in archives_: the fixture's unpack command then ends with
  // status 9.
  disk_.AddFile("/node/NODEPKT.REP", "not an archive");  // the fake unpack finds nothing
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7}})}, {"NETFLAGS.DAT", kAll1}});
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  // Carrying on with an empty message file would replace the earlier packet and lose its messages,
  // so the run has to end and leave its bytes alone.
  EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), "not an archive");
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "     ERROR -- C:\\NODE\\NODEPKT.REP could not be unpacked.");
  EXPECT_EQ(log.back(), "     Exiting with DOS Errorlevel 1");
  EXPECT_TRUE(WorkDirsGone());
}

TEST_F(ConvertTest, DamagedBlockCountEndsTheRun) {
  struct Case {
    const char* count;
    const char* line;
  };
  // The message file has seven blocks: the first, then two for each message. Counted from 1,
  // message 2 starts at block 4, as the error says. A blank count reads as 0, and a count of 9
  // would run to block 12, past the end.
  for (const Case& c : {
           Case{"0", "     ERROR -- Damaged message 2 at block 4: block count 0."},
           Case{"-3", "     ERROR -- Damaged message 2 at block 4: block count -3."},
           Case{"      ", "     ERROR -- Damaged message 2 at block 4: block count 0."},
           Case{"9", "     ERROR -- Damaged message 2 at block 4: block count 9."},
       }) {
    SCOPED_TRACE(c.count);
    Fresh();
    Config({{5, 7}});
    archives_["/node/NODEPKT.REP"] = {{"NODEPKT.MSG", Block1("NODEPKT")}};
    disk_.AddFile("/node/NODEPKT.REP", "old archive");
    // Message 1 is sound and comes first, so the run has already met a message it could convert
    // when it stops; nothing of it may reach the REP packet.
    std::string dat = MessagesDat({{.number = "1", .conference = 7, .text = "a"},
                                   {.number = "2", .conference = 7, .text = "b", .count = c.count},
                                   {.number = "3", .conference = 7, .text = "c"}});
    Packet('I', {{"MESSAGES.DAT", dat}, {"NETFLAGS.DAT", kAll1}});
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], c.line);
    EXPECT_EQ(log[log.size() - 2], "        Execution terminated.");
    // Both the file's bytes and the archive's content are compared, so a repack that happened to
    // write the same kind of packet would show too.
    EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), "old archive");
    EXPECT_EQ(archives_["/node/NODEPKT.REP"].at("NODEPKT.MSG"), Block1("NODEPKT"));
    EXPECT_TRUE(WorkDirsGone());
  }
}

TEST_F(ConvertTest, MessageCutShortByTheFileEndIsFilledWithBlanks) {
  Config({{5, 7}});
  // Tagged, so no tail is added and the expected body is just the trimmed text with its line end.
  QwkMessage m{.conference = 5, .text = "abc", .count = "4", .tag = '*'};
  Packet('O', {{"MESSAGES.DAT", MessagesDat({m})}});
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  // Three text blocks claimed, one there: the missing ones read as blanks
  // and go with the trimming.
  EXPECT_EQ(RepMsg('O'), Block1("HOSTPKT") + RepBlocks({QwkHeader(m), 7, 0, "", "", 0,
                                                        "abc" + std::string(1, kCr)}));
}

TEST_F(ConvertTest, UnwritableRepMessageFileLeavesTheEarlierPacket) {
  Config({{5, 7}});
  archives_["/node/NODEPKT.REP"] = {{"NODEPKT.MSG", Block1("NODEPKT")}};
  disk_.AddFile("/node/NODEPKT.REP", "old archive");
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7}})}, {"NETFLAGS.DAT", kAll1}});
  runner_.SetAction(
      [this, inner = runner_](const platform::Command& c, const std::string& cwd) mutable {
        // The command runs first, since unpacking has to write its files; writes fail only from
        // then on. The directory tells the two unpackings apart: the QWK packet is unpacked
        // elsewhere, before this one.
        platform::RunResult r = inner.Run(c, cwd);
        // After the earlier REP is unpacked, the disk fills up.
        if (cwd == "/work/VELKREP") disk_.FailWrites(true);
        return r;
      });
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  disk_.FailWrites(false);
  EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), "old archive");
  ASSERT_EQ(runner_.Calls().size(), 2u);  // the two unpack commands, no pack
  EXPECT_EQ(runner_.Calls()[1].command.programWords[0], "PKUNZIP");
  std::string screen = Screen();
  EXPECT_NE(screen.find("ERROR -- VELKREP\\NODEPKT.MSG cannot be written.\n"), std::string::npos)
      << screen;
  // The run stops before the pack step, so the pack command never gets to touch the earlier
  // packet.
  EXPECT_EQ(screen.find("Packing"), std::string::npos) << screen;
  EXPECT_TRUE(WorkDirsGone());
}

}  // namespace
}  // namespace velk::test_support
