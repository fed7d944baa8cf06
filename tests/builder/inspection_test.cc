// The CONTROL.DAT reader, the net-status scan and the unpack command.
#include "builder/inspection.h"

#include <gtest/gtest.h>

#include "builder_world.h"
#include "common/dos_text.h"

namespace velk::builder {
namespace {

using test_support::BuilderWorld;
using test_support::ControlDatText;

using Conferences = std::vector<std::pair<int16_t, std::string>>;

// A name as the tables store it: 13 bytes.
using test_support::FieldName;

// Lines 1 to 11 of a CONTROL.DAT with the given sysop line and count.
std::string Head(const std::string& sysopLine, const std::string& count, const std::string& eol) {
  return "Test Board" + eol + "Town" + eol + "555" + eol + sysopLine + eol + "0,BBS" + eol +
         "date" + eol + "user" + eol + eol + "0" + eol + "0" + eol + count + eol;
}

TEST(ReadControlDat, TableOfFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string sysop;
    Conferences conferences;
  };
  // Items are read in turn as number, name, number, name, and a comma or a line end outside quotes
  // ends an item. So "1", "TALK, CHAT", "2" gives the pairs 1/TALK and CHAT/2, and CHAT read as a
  // number is 0. Numbers wrap to 16 bits: 70000 - 65536 = 4464, and a count of 65535 becomes -1,
  // which leaves no positions. Positions the file has no items for get number 0 and an empty name,
  // so even an empty file gives one pair.
  const Case cases[] = {
      {"usual file",
       ControlDatText("John Smith,Sysop", {{0, "Main Board"}, {1, "GENERAL"}, {12, "Chat"}}),
       "John Smith",
       {{0, FieldName("Main Board")}, {1, FieldName("GENERAL")}, {12, FieldName("Chat")}}},
      {"lines ended by LF alone",
       ControlDatText("Jane Doe", {{1, "GENERAL"}, {2, "CHAT"}}, "\n"),
       "Jane Doe",
       {{1, FieldName("GENERAL")}, {2, FieldName("CHAT")}}},
      {"long name is cut to 13",
       ControlDatText("S", {{5, "A VERY LONG CONFERENCE NAME"}}),
       "S",
       {{5, "A VERY LONG C"}}},
      {"unquoted comma splits the pairs",
       Head("S", "1", "\r\n") + "1\r\nTALK, CHAT\r\n2\r\nNEXT\r\n",
       "S",
       {{1, FieldName("TALK")}, {0, FieldName("2")}}},
      {"quoted name keeps commas and line ends",
       Head("S", "1", "\r\n") + "7\r\n \"A,B\r\nC\" \r\n8\r\nD\r\n",
       "S",
       {{7, FieldName("A,B\r\nC")}, {8, FieldName("D")}}},
      {"items on one line",
       Head("S", "1", "\r\n") + "1,GENERAL,2 , CHAT",
       "S",
       {{1, FieldName("GENERAL")}, {2, FieldName("CHAT")}}},
      {"count 0 gives one position",
       Head("S", "0", "\r\n") + "3\r\nONLY\r\n4\r\nMORE\r\n",
       "S",
       {{3, FieldName("ONLY")}}},
      {"negative count gives none", Head("S", "-1", "\r\n") + "3\r\nONLY\r\n", "S", {}},
      {"65535 is -1 in 16 bits", Head("S", "65535", "\r\n") + "3\r\nONLY\r\n", "S", {}},
      {"short file gives empty pairs",
       Head("S", "2", "\r\n") + "1\r\nGENERAL\r\n",
       "S",
       {{1, FieldName("GENERAL")}, {0, FieldName("")}, {0, FieldName("")}}},
      {"byte 26 ends the file",
       Head("S", "1", "\r\n") + "1\r\nA\r\n\x1a"
                                "2\r\nB\r\n",
       "S",
       {{1, FieldName("A")}, {0, FieldName("")}}},
      {"empty file", "", "", {{0, FieldName("")}}},
      {"number text with blanks and sign",
       Head("S", " +1", "\r\n") + "  -5\r\nNEG\r\n 70000\r\nWRAP\r\n",
       "S",
       {{-5, FieldName("NEG")}, {4464, FieldName("WRAP")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    common::ControlDat got = common::ReadControlDat(c.bytes);
    EXPECT_EQ(got.sysop, c.sysop);
    EXPECT_EQ(got.conferences, c.conferences);
  }
}

TEST(ReadControlDat, HugeCountIsBoundedByTheFile) {
  // The count asks for 32768 pairs, but the file has items for just one.
  std::string bytes = Head("S", "32767", "\r\n") + "1\r\nGENERAL\r\n";
  common::ControlDat got = common::ReadControlDat(bytes);
  // Stops the test here, since the next check indexes the first entry.
  ASSERT_FALSE(got.conferences.empty());
  EXPECT_EQ(got.conferences[0], std::make_pair(int16_t{1}, FieldName("GENERAL")));
  // An item with its separator takes at least one byte, so 12 bytes hold at most 6 pairs; one more
  // is allowed for the end of the file.
  EXPECT_LE(got.conferences.size(), 12u / 2 + 1);  // 12 bytes behind line 11
}

TEST(ReadControlDat, TablesFromTheFile) {
  common::ControlDat control =
      common::ReadControlDat(ControlDatText("S", {{1, "GENERAL"}, {2, "CHAT"}}));
  NodeConferenceTable node = MakeNodeTable(control);
  ASSERT_EQ(node.size(), 2u);
  EXPECT_EQ(node[1].number, 2);
  EXPECT_EQ(node[1].name, FieldName("CHAT"));
  // A fresh entry is unpaired. The host number must be -1 for that, because 0 is a valid
  // conference number; position 0 is valid too, so it can't show by itself that a pair is missing.
  EXPECT_EQ(node[1].netMark, ' ');
  EXPECT_EQ(node[1].hostNumber, -1);
  EXPECT_EQ(node[1].hostName, std::string(13, '\0'));
  EXPECT_EQ(node[1].hostPosition, 0);
  HostConferenceTable host = MakeHostTable(control);
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[0].name, FieldName("GENERAL"));
  // Net status is not in CONTROL.DAT; it stays NUL until ScanNetStatus fills it.
  EXPECT_EQ(host[0].netStatus, '\0');
}

// A message file: the packet header block, one message of two blocks, and
// `trailer` behind it.
std::string MessagesWithTrailer(const std::string& trailer) {
  std::string header(128, ' ');
  header[0] = ' ';
  header.replace(1, 7, "1      ");
  header[18] = ':';
  // The block count at offset 116 includes the header itself, so 2 means this header and one block
  // of text.
  header.replace(116, 6, "2     ");
  // Three blocks of 128 bytes put the trailer at offset 384.
  return std::string(128, 'P') + header + std::string(128, 'x') + trailer;
}

TEST(ScanNetStatus, FromNetFlagsOrBehindTheMessages) {
  struct Case {
    const char* what;
    std::string netflags;  // empty: no NETFLAGS.DAT
    std::string messages;  // empty: no MESSAGES.DAT
    std::string want;      // '1' where a position has net status, for positions 0 to 4
    size_t bytes;          // how many net-status bytes are returned, byte p for position p
  };
  // NETFLAGS.DAT counts from position 0, but a trailer of five 1 bytes leaves position 0 without
  // status. The 129 bytes returned there are one more than a 128-byte block. The limit of 32768
  // bytes covers positions 0 to 32767, the largest a 16-bit number can name.
  const Case cases[] = {
      {"netflags byte k is position k", std::string("\x01\x00\x01", 3), "", "10100", 3},
      {"netflags wins over the trailer", std::string("\x00\x01", 2),
       MessagesWithTrailer(std::string(5, '\x01')), "01000", 2},
      {"trailer byte i is position i", "", MessagesWithTrailer(std::string(5, '\x01')), "01111",
       129},
      {"nothing behind the messages", "", MessagesWithTrailer(""), "00000", 0},
      {"neither file", "", "", "00000", 0},
      // The rest is kept for the pair check by host number, up to the largest.
      {"long netflags", std::string(1000, '\x01'), "", "11111", 1000},
      {"huge netflags", std::string(40000, '\x01'), "", "11111", 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case keeps one case's files out of the next.
    BuilderWorld w;
    if (!c.netflags.empty()) w.disk.AddFile("/bbs/NETFLAGS.DAT", c.netflags);
    if (!c.messages.empty()) w.disk.AddFile("/bbs/messages.dat", c.messages);
    // Five positions, fewer than the long files have flags, so the extra flags must not be written
    // past the table.
    HostConferenceTable table(5);
    std::string bytes = ScanNetStatus(w.disk, table);
    std::string got;
    for (const HostConference& h : table) got += h.netStatus != '\0' ? '1' : '0';
    EXPECT_EQ(got, c.want);
    // A wrong size ends the whole test, before the loop compares single bytes.
    ASSERT_EQ(bytes.size(), c.bytes);
    // The expected string describes five positions, while the returned bytes may be fewer or many
    // more.
    for (size_t p = 0; p < std::min<size_t>(bytes.size(), 5); ++p) {
      EXPECT_EQ(bytes[p] != '\0', c.want[p] == '1') << p;
    }
  }
  BuilderWorld w;
  w.disk.AddFile("/bbs/NETFLAGS.DAT", "\x01");
  HostConferenceTable empty;
  ScanNetStatus(w.disk, empty);  // an empty table takes nothing
  EXPECT_TRUE(empty.empty());
}

TEST(BuildUnpackCommand, FrontPacketAndTextBehind) {
  struct Case {
    std::string configured;
    std::vector<std::string> program;
    std::vector<std::string> extra;
    std::string dos;
  };
  // The text is split at [FILE], in either case. Words before it become the program words and
  // words after it the extra words, where a quoted "a b" is one word without its quotes. The DOS
  // text keeps the quotes.
  const Case cases[] = {
      {"PKUNZIP [FILE]", {"PKUNZIP"}, {}, "PKUNZIP C:\\QWK\\NODE.QWK > NUL"},
      {"pkunzip -o [file]", {"pkunzip", "-o"}, {}, "pkunzip -o C:\\QWK\\NODE.QWK > NUL"},
      {"unzip -o [FILE]  -x \"a b\"",
       {"unzip", "-o"},
       {"-x", "a b"},
       "unzip -o C:\\QWK\\NODE.QWK-x \"a b\" > NUL"},
      {"[FILE]", {}, {}, "C:\\QWK\\NODE.QWK > NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    platform::Command cmd = BuildUnpackCommand(c.configured, "C:\\QWK\\NODE.QWK");
    EXPECT_EQ(cmd.programWords, c.program);
    EXPECT_EQ(cmd.packetFile, "C:\\QWK\\NODE.QWK");
    EXPECT_EQ(cmd.extraWords, c.extra);
    // The redirection to NUL belongs to the DOS text alone and appears in neither word list.
    EXPECT_EQ(cmd.dosText, c.dos);
  }
}

}  // namespace
}  // namespace velk::builder
