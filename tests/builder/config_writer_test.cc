// The two configuration files byte for byte, the missing-net-status flag,
// and what the converter's reader makes of them.
#include "builder/config_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "builder_world.h"
#include "common/config.h"
#include "common/dos_text.h"

namespace velk::builder {
namespace {

using test_support::FieldName;

// Every line gets its CR LF, the last one included, so a text built here also pins the final line
// end of the file; an empty list gives an empty string.
std::string Crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Node NODEPKT with conferences 0 MAIN, 1 GENERAL, 2 CHAT, 3 LOCAL; host
// HOSTPKT with 12 GENERAL, 3 Chat; host positions 0 and 1 exist.
BuilderState MakeState() {
  BuilderState s;
  // The values are matched to fields by position alone: pack command, unpack command, node packet
  // name, node path, host packet name, host path. As all six are strings, a swapped pair would
  // still compile and only show up in the expected texts.
  s.setup = {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "NODEPKT", "C:\\NODE\\", "HOSTPKT", "C:\\HOST\\"};
  s.nodeSysop = "Node Sysop";
  s.hostSysop = "Host Sysop";
  // Lower case on purpose of the comparison below: the expected conference lines carry "N", so the
  // default rule must come out in upper case.
  s.defaultPrivateRule = "n";
  s.nodeTable = NodeConferenceTable(4);
  const char* names[] = {"MAIN", "GENERAL", "CHAT", "LOCAL"};
  for (int i = 0; i < 4; ++i) {
    s.nodeTable[i].number = static_cast<int16_t>(i);
    s.nodeTable[i].name = FieldName(names[i]);
  }
  // Thirteen entries make 12 the last valid index. In this table the conferences 3 and 12 sit at
  // the positions equal to their numbers.
  s.hostTable = HostConferenceTable(13);
  s.hostTable[12].number = 12;
  s.hostTable[12].name = FieldName("GENERAL");
  // Only conference 12 gets a net status here; conference 3 keeps the default, which the
  // missing-flag checks rely on.
  s.hostTable[12].netStatus = '\x01';
  s.hostTable[3].number = 3;
  s.hostTable[3].name = FieldName("Chat");
  return s;
}

// Marks a node conference as paired. The host name is fitted to the field width as in the tables,
// and no kept line is set, so the writer falls back to the default private rule and writes no
// conference taglines.
void Pair(NodeConference& e, int16_t hostNumber, const std::string& hostName) {
  e.netMark = kNetMark;
  e.hostNumber = hostNumber;
  e.hostName = FieldName(hostName);
}

// The nine values are told apart only by their order, from node packet name to unpack command, so
// each must be present even when blank. That is why an unset tagline is written as a space and a
// remark: the line does not begin with a semicolon, so it is not skipped but read as an empty
// value. Dropping it would move every later value up by one.
const std::string kMainHead = Crlf({
    "; HOSTPKT.CFG - CONFIGURATION FILE FOR VELK QWKNET CONVERSION UTILITY",
    ";",
    "; To process inbound messages from the host, use command VELK HOSTPKT I",
    "; To process outbound messages to the host, use command  VELK HOSTPKT O",
    ";",
    "; Blank lines and lines beginning with a semicolon are ignored.",
    "; Remarks may be inserted at the end of any line, following a semicolon.",
    ";",
    ";",
    ";Node packet name",
    "NODEPKT",
    ";",
    ";Node sysop",
    "Node Sysop",
    ";",
    ";Host sysop",
    "Host Sysop",
    ";",
    ";Path to node packets",
    "C:\\NODE\\",
    ";",
    ";Path to host packets",
    "C:\\HOST\\",
    ";",
    ";Default tagline for messages from node",
    " ; (No node tagline specified - leave at least 1 space left of ;)",
    ";",
    ";Default tagline for messages from host",
    " ; (No host tagline specified - leave at least 1 space left of ;)",
    ";",
    ";Pack utility command line",
    "PKZIP -m [FILE]",
    ";",
    ";Unpack utility command line",
    "PKUNZIP [FILE]",
    ";",
    ";",
    "; REMAINING LINES LIST CONFERENCE INFORMATION.  THREE TO FIVE",
    "; PARAMETERS MAY BE LISTED PER LINE, SEPARATED BY COMMAS.",
    ";",
    "; Node conference number (required)",
    "; Host conference number (required)",
    "; Private msgs allowed (required) Y = yes  N = no  C = convert to public",
    "; Node conference tagline (optional, see docs)",
    "; Host conference tagline (optional, see docs)",
    ";",
    "; Node   Host  Priv             Name (Node/Host)",
});

TEST(MainConfigText, ByteForByte) {
  BuilderState s = MakeState();
  // Marked in reverse order; the file follows the node table.
  Pair(s.nodeTable[2], 3, "Chat");
  Pair(s.nodeTable[1], 12, "GENERAL");
  bool missing = false;
  std::string text = MainConfigText(s, &missing);
  // Names are compared with regard to case. GENERAL is the same on both sides and is written once,
  // while CHAT and Chat differ and give CHAT/Chat.
  EXPECT_EQ(text, kMainHead + Crlf({
                                  "     1,    12,  N               ; GENERAL",
                                  "     2,     3,  N               ; CHAT/Chat",
                              }));
  EXPECT_TRUE(missing);  // host 3 has no net status

  s.hostTable[3].netStatus = 'Y';
  // The flag is still true from the call before, so this also shows that the writer sets it to
  // false itself when both paired hosts, 12 with '\x01' and 3 with 'Y', have a net status.
  MainConfigText(s, &missing);
  EXPECT_FALSE(missing);
}

TEST(MainConfigText, NoPairGivesTheHeadAlone) {
  BuilderState s = MakeState();
  // Starting from true proves that the flag is cleared even when there is no pair to look at.
  bool missing = true;
  EXPECT_EQ(MainConfigText(s, &missing), kMainHead);
  EXPECT_FALSE(missing);
}

TEST(MainConfigText, NetStatusOfAHostNumberWithoutPosition) {
  // The table has positions 0 to 12, so 13 is the first number past its end, -4 lies before its
  // start and 20000 is far outside. Each must count as missing net status rather than be used as
  // an index.
  for (int16_t host : {int16_t{13}, int16_t{-4}, int16_t{20000}}) {
    SCOPED_TRACE(host);
    BuilderState s = MakeState();
    s.hostTable[12].netStatus = '\x01';
    Pair(s.nodeTable[1], host, "GENERAL");
    bool missing = false;
    std::string text = MainConfigText(s, &missing);
    EXPECT_TRUE(missing);
    // A wide host number is written whole; the reader needs only the commas.
    common::ConverterSettings settings;
    common::ConferenceMap map;
    ASSERT_EQ(common::ParseConfigFile(text, &settings, &map), common::ConfigLoad::kOk);
    ASSERT_EQ(map.ConferenceCount(), 1u);
    // The first conference line lands in entries[1], not entries[0], although the count is 1.
    EXPECT_EQ(map.entries[1].HostConference, host);
  }
}

// Two sources can answer: the status bytes, looked up by conference number, and the host table,
// looked up by position. The cases pin which one wins. A number the bytes reach is decided by its
// byte; for a number past them, the table position of that number may decide, and a number that
// neither holds gets no status.
TEST(HostNumberHasNetStatus, ByteOfTheNumberWhenTheBytesHoldIt) {
  struct Case {
    const char* what;
    std::string bytes;  // byte p for position p, as the scan returns them
    int16_t highest;    // the host's highest conference number
    bool netflags;      // the bytes are a NETFLAGS.DAT, not a trailer
    int16_t number;
    bool granted;
  };
  // The indexes run from 0 to 4013, so number 4014 lies just past the end; the cases sized by
  // number expect the last byte, at index 4013, to decide for it.
  const std::string vert(4014, '\1');  // VERT.QWK's: one byte per number up to 4013
  // Takes the string by value, so changing one byte leaves vert intact for the other cases.
  const auto with = [](std::string bytes, size_t at, char byte) {
    bytes[at] = byte;
    return bytes;
  };
  // Host table positions 0 to 3, net status at positions 1 and 2 only; the
  // last position holds the highest number.
  for (const Case& c : {
           // The length is passed along because these bytes begin with a NUL; built from the bare
           // literal, the string would end there and be empty.
           Case{"numbered by position: as before", std::string("\0\1\1\0", 4), 3, true, 2, true},
           Case{"numbered by position, none", std::string("\0\1\1\0", 4), 3, true, 3, false},
           Case{"numbered by group: the number's byte", std::string(2002, '\0') + "\1", 2002, true,
                2002, true},
           Case{"numbered by group, withheld", with(std::string(2003, '\1'), 2002, '\0'), 2002,
                true, 2002, false},
           Case{"past the bytes, sized by position: the position's", std::string("\0\1", 2), 9,
                true, 2, true},
           Case{"past the bytes and the table", std::string("\0\1", 2), 9, true, 9, false},
           Case{"sized by number (VERT.QWK): the last byte", vert, 4014, true, 4014, true},
           Case{"sized by number, last byte withheld", with(vert, 4013, '\0'), 4014, true, 4014,
                false},
           Case{"sized by number, a withheld number", with(vert, 2002, '\0'), 4014, true, 2002,
                false},
           Case{"a byte shorter than that: by position", std::string(4012, '\1'), 4014, true, 4014,
                false},
           Case{"the bytes behind the messages: by position", std::string(129, '\1'), 130, false,
                130, false},
           Case{"no bytes at all", "", 3, true, 1, true},
           Case{"not paired", std::string(8, '\1'), 3, true, -1, false},
       }) {
    SCOPED_TRACE(c.what);
    BuilderState s;
    // Only four positions exist, so for a number such as 2002 the table has no answer and a
    // granted result must come from the bytes.
    s.hostTable.resize(4);
    s.hostTable[1].netStatus = s.hostTable[2].netStatus = '\1';
    s.hostTable[3].number = c.highest;
    s.hostNetStatus = c.bytes;
    s.hostNetFlagsFile = c.netflags;
    // With the bytes 0, 1 and number 2, the bytes end too early and position 2 of the table grants
    // it. Number 9 is past both and is refused, and -1, the host number of an unpaired entry, is
    // refused although all eight bytes are set.
    EXPECT_EQ(HostNumberHasNetStatus(s, c.number), c.granted);
  }
}

TEST(MirroredConfigText, ByteForByte) {
  BuilderState s = MakeState();
  s.defaultNodeTagline = "From the node";
  Pair(s.nodeTable[1], 12, "GENERAL");
  Pair(s.nodeTable[2], 3, "Chat");
  // Node and host change places in the packet names, sysops, paths, taglines, number columns and
  // name pairs, while the pack and unpack commands stay as they are. The lines still follow the
  // node table, which is why host 12 comes before host 3.
  EXPECT_EQ(MirroredConfigText(s),
            Crlf({
                "; NODEPKT.CFG - CONFIGURATION FILE FOR VELK QWKNET CONVERSION UTILITY",
                ";",
                "; This is a special file for use in processing inbound messages from a host",
                "; QWK packet which does not contain net status information.",
                ";",
                "; To process inbound messages from the host, use command VELK NODEPKT O",
                ";",
                "; Blank lines and lines beginning with a semicolon are ignored.",
                "; Remarks may be inserted at the end of any line, following a semicolon.",
                ";",
                ";",
                ";Host packet name",
                "HOSTPKT",
                ";",
                ";Host sysop",
                "Host Sysop",
                ";",
                ";Node sysop",
                "Node Sysop",
                ";",
                ";Path to host packets",
                "C:\\HOST\\",
                ";",
                ";Path to node packets",
                "C:\\NODE\\",
                ";",
                ";Default tagline for messages from host",
                " ; (No host tagline specified - leave at least 1 space left of ;)",
                ";",
                ";Default tagline for messages from node",
                "From the node",
                ";",
                ";Pack utility command line",
                "PKZIP -m [FILE]",
                ";",
                ";Unpack utility command line",
                "PKUNZIP [FILE]",
                ";",
                ";",
                "; REMAINING LINES LIST CONFERENCE INFORMATION.  THREE TO FIVE",
                "; PARAMETERS MAY BE LISTED PER LINE, SEPARATED BY COMMAS.",
                ";",
                "; Host conference number (required)",
                "; Node conference number (required)",
                "; Private msgs allowed (required) Y = yes  N = no  C = convert to public",
                "; Host conference tagline (optional, see docs)",
                "; Node conference tagline (optional, see docs)",
                ";",
                "; Host   Node  Priv             Name (Host/Node)",
                "    12,     1,  N               ; GENERAL",
                "     3,     2,  N               ; Chat/CHAT",
            }));
}

// What the converter reads back from the main file, for values the
// screens and packets can produce.
TEST(MainConfigText, ReadsBackAsWritten) {
  struct Case {
    const char* what;
    std::string nodeSysop;
    std::string nodeTagline;
    std::string hostTagline;
    std::string hostName;  // of the one pair
    std::string wantNodeSysop;
    std::string wantNodeTagline;
    std::string wantHostTagline;
  };
  // Sysop names come back in upper case, taglines as typed. An empty sysop, or a tagline that
  // reads as a remark, must still take up its line: for ";-) wink" the node tagline is lost, but
  // "host" remains the host tagline instead of moving up. In the last case a raw CR LF would make
  // "ERAL" a line of its own, so the line ends and the \x1a must not reach the text.
  const Case cases[] = {
      {"taglines as typed", "Node Sysop", "Hello from the node", "Greetings, host", "GENERAL",
       "NODE SYSOP", "Hello from the node", "Greetings, host"},
      {"an empty sysop keeps its place", "", "", "", "GENERAL", "", "", ""},
      {"a tagline beginning with ; keeps its place", "S", ";-) wink", "host", "GENERAL", "S", "",
       "host"},
      {"line ends in a name stay in the remark", "S", "a", "b", std::string("GEN\r\nERAL\x1a", 10),
       "S", "a", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuilderState s = MakeState();
    s.nodeSysop = c.nodeSysop;
    s.defaultNodeTagline = c.nodeTagline;
    s.defaultHostTagline = c.hostTagline;
    Pair(s.nodeTable[1], 12, c.hostName);
    // A null flag pointer is accepted by a caller that does not need to know about missing net
    // status.
    std::string text = MainConfigText(s, nullptr);
    common::ConverterSettings settings;
    common::ConferenceMap map;
    ASSERT_EQ(common::ParseConfigFile(text, &settings, &map), common::ConfigLoad::kOk);
    // The result tests as true when it holds a fault, so a clean file gives false; line and text
    // are printed only on failure.
    const common::ConfigProblem fault = common::CheckConfigFile(text);
    EXPECT_FALSE(fault) << fault.line << ": " << fault.what;
    EXPECT_EQ(settings.LocalPacketName, "NODEPKT");
    EXPECT_EQ(settings.NodeSysop, c.wantNodeSysop);
    EXPECT_EQ(settings.HostSysop, "HOST SYSOP");
    EXPECT_EQ(settings.NodePacketPath, "C:\\NODE\\");
    EXPECT_EQ(settings.HostPacketPath, "C:\\HOST\\");
    EXPECT_EQ(settings.NodeTagline, c.wantNodeTagline);
    EXPECT_EQ(settings.HostTagline, c.wantHostTagline);
    EXPECT_EQ(settings.PackCommand, "PKZIP -m [FILE]");
    EXPECT_EQ(settings.UnpackCommand, "PKUNZIP [FILE]");
    ASSERT_EQ(map.ConferenceCount(), 1u);
    EXPECT_EQ(map.entries[1].NodeConference, 1);
    EXPECT_EQ(map.entries[1].HostConference, 12);
    EXPECT_EQ(map.entries[1].PrivateRule, "N");
    // Every line of the file ends in CR LF and holds no other line end.
    size_t lines = 0;
    // The step past each hit is needed, as the search would otherwise find the same newline again.
    // Looking one byte back is in range because the file opens with a remark, not with a newline.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at, ++lines) {
      EXPECT_EQ(text[at - 1], '\r');
    }
    // The head has 47 lines and the one pair adds the last. With every LF preceded by a CR and 48
    // of each, no lone CR can be left.
    EXPECT_EQ(lines, 48u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 48);
    EXPECT_EQ(text.find('\x1a'), std::string::npos);
  }
}

TEST(ConferenceLine, Columns) {
  EXPECT_EQ(ConferenceLine(1, 12, "N", FieldName("GENERAL"), FieldName("GENERAL")),
            "     1,    12,  N               ; GENERAL");
  // The host number is set to four characters behind two blanks. With its sign -1234 has five, so
  // the rest of the line moves right by one; -32768 just fills the six of the node column. The
  // rule given as "c" is written in upper case.
  EXPECT_EQ(ConferenceLine(-32768, -1234, "c", FieldName("A"), FieldName("a")),
            "-32768,  -1234,  C               ; A/a");  // a wide number widens its column
}

}  // namespace
}  // namespace velk::builder
