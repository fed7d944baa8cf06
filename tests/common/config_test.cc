// The configuration reader: values, conference lines, line ends.
#include "common/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/dos_text.h"

namespace velk::common {
namespace {

// Checks how configuration text becomes settings and a conference map. A reader hands out one
// value at a time with remarks and line ends already cut, and a conference value is then split at
// its commas into numbers, a rule and two tags. Later tests run that whole path on a generated
// file and compare the outcome across three kinds of line end, on short input and on the shipped
// example. The last test covers the number and text helpers.
TEST(ParseConferenceLine, Fields) {
  struct Case {
    const char* value;
    int node;
    int host;
    const char* rule;
    const char* nodeTag;
    const char* hostTag;
  };
  // A field with no comma behind it also serves as the next one: "5, 7" gives host 7 and rule "7",
  // and "12" fills node, host and rule alike. Numbers keep their low 16 bits, so 70000 reads as
  // 4464. Commas after the fourth belong to the host tag. Blanks around a tag are cut, tabs stay.
  for (const Case& c : {
           Case{"     1,    12,  N               ; GENERAL", 1, 12, "N               ; GENERAL", "",
                ""},
           Case{"     1,    12,  N", 1, 12, "N", "", ""},
           Case{"5, 7, Y, Node tag, Host tag, with comma", 5, 7, "Y", "Node tag",
                "Host tag, with comma"},
           Case{"5, 7", 5, 7, "7", "", ""},
           Case{"5,7,n", 5, 7, "n", "", ""},
           Case{"5, 7, C, only node tag  ", 5, 7, "C", "only node tag", ""},
           Case{"&H1F, -3, N", 31, -3, "N", "", ""},
           Case{"70000, +12x, N", 70000 - 65536, 12, "N", "", ""},
           Case{"abc", 0, 0, "abc", "", ""},
           Case{"12", 12, 12, "12", "", ""},
           Case{"1, 2, Y,\tTab, \tHost\t", 1, 2, "Y", "\tTab", "\tHost\t"},
       }) {
    SCOPED_TRACE(c.value);
    ConferenceEntry e = ParseConferenceLine(c.value);
    EXPECT_EQ(e.NodeConference, c.node);
    EXPECT_EQ(e.HostConference, c.host);
    EXPECT_EQ(e.PrivateRule, c.rule);
    EXPECT_EQ(e.NodeConfTagline, c.nodeTag);
    EXPECT_EQ(e.HostConfTagline, c.hostTag);
  }
}

// The config reader cuts remarks before the conference line is parsed.
TEST(ConfigReader, SignificantLinesAndRemarks) {
  // The literal is split behind \x1a because the "af" of "after" are hex digits and would join the
  // escape. An empty line or one starting with a semicolon yields no value, while a line of blanks
  // yields an empty one.
  ConfigReader r(
      "; comment\r\n\r\nNODE ; remark\r\n   \r\n;x\r\nHello; bye\r\n\t tab  \r\nlast\x1a"
      "after the end\r\n");
  EXPECT_EQ(r.ReadConfigValue(), "NODE");
  EXPECT_EQ(r.ReadConfigValue(), "");  // blanks only: significant, empty
  EXPECT_EQ(r.ReadConfigValue(), "Hello");
  EXPECT_EQ(r.ReadConfigValue(), "\t tab");
  EXPECT_EQ(r.ReadConfigValue(), "last");
  // A blank line and the end of the text both read as "", so AtEnd() is what tells them apart.
  // Byte 26 counts as the end even with more bytes behind it.
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(r.ReadConfigValue(), "");
}

// Values are found by their position, so the node tagline needs the blank before its semicolon:
// without it the line would be skipped as a comment and the host tagline would be read in its
// place.
std::string MainFile(const std::string& eol) {
  const char* lines[] = {
      "; HOSTPKT.CFG - CONFIGURATION FILE FOR VELK QWKNET CONVERSION UTILITY",
      ";",
      ";Node packet name",
      "nodepkt",
      ";Node sysop",
      "jane doe",
      ";Host sysop",
      "Digital Man",
      ";Path to node packets",
      "c:\\node",
      ";Path to host packets",
      "C:\\HOST\\",
      ";Default tagline for messages from node",
      " ; (No node tagline specified - leave at least 1 space left of ;)",
      ";Default tagline for messages from host",
      "Greetings from the host",
      ";Pack utility command line",
      "PKZIP -m [FILE]",
      ";Unpack utility command line",
      "pkunzip [FILE]",
      "; Node   Host  Priv             Name (Node/Host)",
      "     1,    12,  N               ; GENERAL",
      "",
      "   ; a remark only",
      "     2,  2001,  Y               ; SYNC/DOVE-Net",
      ";",
  };
  std::string out;
  for (const char* l : lines) out += std::string(l) + eol;
  return out;
}

TEST(ParseConfigFile, ReadsTheHeaderAndTheConferenceLines) {
  ConverterSettings s;
  ConferenceMap map;
  ASSERT_EQ(ParseConfigFile(MainFile("\r\n"), &s, &map), ConfigLoad::kOk);
  EXPECT_EQ(s.LocalPacketName, "NODEPKT");
  EXPECT_EQ(s.NodeSysop, "JANE DOE");
  EXPECT_EQ(s.HostSysop, "DIGITAL MAN");
  EXPECT_EQ(s.NodePacketPath, "C:\\NODE\\");
  EXPECT_EQ(s.HostPacketPath, "C:\\HOST\\");
  EXPECT_EQ(s.NodeTagline, "");
  EXPECT_EQ(s.HostTagline, "Greetings from the host");
  EXPECT_EQ(s.PackCommand, "PKZIP -m [FILE]");
  EXPECT_EQ(s.UnpackCommand, "pkunzip [FILE]");
  // Entry 0 stems from no line of the file and isn't counted, so a count of 2 goes with indexes 0
  // to 2. ASSERT stops the test here before a shorter list could be indexed.
  ASSERT_EQ(map.ConferenceCount(), 2u);
  EXPECT_EQ(map.entries[0].NodeConference, 0);
  EXPECT_EQ(map.entries[1].NodeConference, 1);
  EXPECT_EQ(map.entries[1].HostConference, 12);
  EXPECT_EQ(map.entries[1].PrivateRule, "N");
  EXPECT_EQ(map.entries[2].HostConference, 2001);
  EXPECT_EQ(map.entries[2].PrivateRule, "Y");
}

TEST(ParseConfigFile, LineEndsReadAlike) {
  ConverterSettings crlf, lf, cr;
  ConferenceMap m1, m2, m3;
  ASSERT_EQ(ParseConfigFile(MainFile("\r\n"), &crlf, &m1), ConfigLoad::kOk);
  ASSERT_EQ(ParseConfigFile(MainFile("\n"), &lf, &m2), ConfigLoad::kOk);
  ASSERT_EQ(ParseConfigFile(MainFile("\r"), &cr, &m3), ConfigLoad::kOk);
  for (const ConverterSettings* s : {&lf, &cr}) {
    EXPECT_EQ(s->LocalPacketName, crlf.LocalPacketName);
    EXPECT_EQ(s->HostTagline, crlf.HostTagline);
    EXPECT_EQ(s->UnpackCommand, crlf.UnpackCommand);
  }
  for (const ConferenceMap* m : {&m2, &m3}) {
    ASSERT_EQ(m->ConferenceCount(), m1.ConferenceCount());
    // Runs from 1 up to and including the count, because the counted entries start behind entry 0.
    for (size_t i = 1; i <= m1.ConferenceCount(); ++i) {
      EXPECT_EQ(m->entries[i].HostConference, m1.entries[i].HostConference);
      EXPECT_EQ(m->entries[i].PrivateRule, m1.entries[i].PrivateRule);
    }
  }
}

TEST(ParseConfigFile, EmptyFirstValueAndShortFiles) {
  ConverterSettings s;
  ConferenceMap map;
  EXPECT_EQ(ParseConfigFile("", &s, &map), ConfigLoad::kNoLocalPacketName);
  EXPECT_EQ(ParseConfigFile("; only comments\r\n", &s, &map), ConfigLoad::kNoLocalPacketName);
  // A blank first value is taken as an empty packet name; the reader doesn't move on to NODE.
  EXPECT_EQ(ParseConfigFile("   \r\nNODE\r\n", &s, &map), ConfigLoad::kNoLocalPacketName);
  ASSERT_EQ(ParseConfigFile("node\r\nsysop\r\n", &s, &map), ConfigLoad::kOk);
  EXPECT_EQ(s.LocalPacketName, "NODE");
  EXPECT_EQ(s.NodePacketPath, "\\");  // missing values are empty, paths still get "\"
  EXPECT_EQ(s.PackCommand, "");
  EXPECT_EQ(map.ConferenceCount(), 0u);
}

// The annotated example ships for sysops to copy: it must read cleanly.
TEST(CheckConfigFile, TheShippedExampleReadsCleanly) {
  std::ifstream in(VELK_EXAMPLES_DIR "/HOSTPKT.CFG", std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them C++ would read this
  // line as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that fails to open leaves the text empty, so this stops the test before an empty text
  // is checked.
  ASSERT_FALSE(text.empty());
  const ConfigProblem fault = CheckConfigFile(text);
  EXPECT_FALSE(fault) << fault.line << ": " << fault.what;
  EXPECT_FALSE(CheckConfigFile(MainFile("\n")));
}

TEST(DosText, NumbersAndCase) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Leading blanks are skipped and reading stops at the first byte that is no digit, so "  42abc"
  // gives 42. A sign must touch its digits: "- 5" gives 0.
  for (const Case& c :
       {Case{"  42abc", 42}, Case{"-7", -7}, Case{"+3", 3}, Case{"", 0}, Case{"x1", 0},
        Case{"\0"
             "5",
             0},
        Case{"- 5", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDosNumber(c.text), c.value);
  }
  EXPECT_EQ(ParseDosNumberOrHex(" &H1F"), 31);
  EXPECT_EQ(ParseDosNumberOrHex("&hff"), 255);
  EXPECT_EQ(Low16(65535), -1);
  EXPECT_EQ(DosUpper("sysop \xe4z"), "SYSOP \xe4Z");
  // The length 6 is passed because the literal holds zero bytes that would end it early. Blanks
  // and zero bytes go at both ends; the tab stops the trimming.
  EXPECT_EQ(TrimDos(std::string_view(" \0a\t \0", 6)), "a\t");
}

}  // namespace
}  // namespace velk::common
