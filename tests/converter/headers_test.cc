// HEADERS.DAT: the index of a file fed in pieces of any size, and the
// sections written for the REP from a source section or from a header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/headers_index.h"
#include "converter/headers_writer.h"

namespace velk::converter {
namespace {

// The index of `text` fed in pieces of `piece` bytes.
HeadersIndex IndexOf(const std::string& text, size_t piece) {
  // One indexer takes the whole text, so a line or a CR LF pair cut by a piece's end has to be
  // carried over to the next Feed.
  HeadersIndexer indexer;
  // A piece of 0 would never advance, so callers pass at least 1. For an empty text Feed is never
  // called and Finish alone must give an empty index.
  for (size_t at = 0; at < text.size(); at += piece) {
    // The minimum keeps the last piece inside the text: 10 bytes in pieces of 3 go in as 3, 3, 3
    // and 1.
    indexer.Feed(reinterpret_cast<const uint8_t*>(text.data()) + at,
                 std::min(piece, text.size() - at));
  }
  return indexer.Finish();
}

// The lines a section of the index holds.
std::string LinesOf(const std::string& text, const HeaderSection& s) {
  // Start and end count bytes from the beginning of the whole text, not of a piece. End is
  // exclusive, and the range begins behind the name's line, so the bracketed name is not part of
  // it.
  return text.substr(static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start));
}

TEST(HeadersIndex, NamesAndSectionsTable) {
  struct Case {
    const char* name;
    std::string text;
    // Offset and lines of each section the index keeps, by offset.
    std::vector<std::pair<int64_t, std::string>> sections;
    // One entry for each section that was overwritten, so an offset can repeat: [80], [080] and
    // [80] name the same offset three times and leave two entries.
    std::vector<int64_t> replaced;
    // Counts the sections whose name gives no offset. Their lines must not run on into the section
    // before: "B: 2" behind [poll:x] is missing from 0x80.
    int64_t unnamed;
  };
  for (const Case& c : {
           Case{"the hub's form, LF",
                "[80]\nUtf8 = false\nSubject: a\n\n[280]\nTo: b\n",
                {{0x80, "Utf8 = false\nSubject: a\n\n"}, {0x280, "To: b\n"}},
                {},
                0},
           Case{"CR LF, no line end at the end",
                "[80]\r\nTo: a\r\n[100]\r\nTo: b",
                {{0x80, "To: a\r\n"}, {0x100, "To: b"}},
                {},
                0},
           Case{"leading zeros, upper case, blanks",
                "[080]\nA: 1\n[ 8A ]\nB: 2\n  [0100] \nC: 3\n",
                {{0x80, "A: 1\n"}, {0x8a, "B: 2\n"}, {0x100, "C: 3\n"}},
                {},
                0},
           Case{"a name that is no hex skips its lines",
                "[80]\nA: 1\n[poll:x]\nB: 2\n[]\nC: 3\n[100\nD: 4\n[8G]\nE: 5\n[180]\nF: 6\n",
                {{0x80, "A: 1\n"}, {0x180, "F: 6\n"}},
                {},
                4},
           Case{"a name too long to be an offset",
                "[" + std::string(100, '0') + "80]\nA: 1\n",
                {},
                {},
                1},
           Case{"lines before the first section",
                "; made by a test\nX: 1\n[80]\nA: 1\n",
                {{0x80, "A: 1\n"}},
                {},
                0},
           Case{"a second section replaces the first",
                "[80]\nA: 1\n[100]\nB: 2\n[080]\nC: 3\n[80]\nD: 4\n",
                {{0x80, "D: 4\n"}, {0x100, "B: 2\n"}},
                {0x80, 0x80},
                0},
           Case{"an empty file", "", {}, {}, 0},
       }) {
    // Pieces of 1 cut at every possible place, and the size plus 1 feeds the text in one call
    // while staying above 0 for the empty file.
    for (size_t piece : {size_t{1}, size_t{3}, c.text.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      HeadersIndex index = IndexOf(c.text, piece);
      // This has to stop the test on a mismatch, since the loop below indexes both lists by the
      // expected one's length.
      ASSERT_EQ(index.sections.size(), c.sections.size());
      for (size_t i = 0; i < c.sections.size(); ++i) {
        EXPECT_EQ(index.sections[i].offset, c.sections[i].first);
        EXPECT_EQ(LinesOf(c.text, index.sections[i]), c.sections[i].second);
        // Comparing addresses shows that Find points into the index's own list, so its result
        // lives no longer than the index.
        EXPECT_EQ(index.Find(c.sections[i].first), &index.sections[i]);
      }
      EXPECT_EQ(index.replaced, c.replaced);
      EXPECT_EQ(index.unnamed, c.unnamed);
    }
  }
}

TEST(HeadersIndex, Utf8FlagIsTheFirstUtf8Line) {
  const std::string text =
      "[80]\nUtf8 = true\n[100]\nutf8: YES\nUtf8 = false\n[180]\nTo: x\n"
      "[200]\nUtf8 = false\nUtf8 = true\n[280]\nUtf8=1\n[300]\n;Utf8 = true\nUtf8 = 0\n";
  HeadersIndex index = IndexOf(text, 5);
  std::vector<bool> flags;
  for (const HeaderSection& s : index.sections) flags.push_back(s.utf8);
  // By offset: "true" and "YES" count as set, 0x180 has no such line and is false, 0x200 keeps its
  // first "false" over a later "true", "1" is set, and at 0x300 the commented line is passed over
  // so that "0" decides.
  EXPECT_EQ(flags, (std::vector<bool>{true, true, false, false, true, false}));
  // Find wants the exact offset; 0x81 does not fall back to the section at 0x80.
  EXPECT_EQ(index.Find(0x81), nullptr);
}

TEST(HeadersIndex, SectionNames) {
  EXPECT_EQ(SectionName(0x80), "[80]");
  EXPECT_EQ(SectionName(0x1a80), "[1a80]");
  EXPECT_EQ(SectionName(0), "[0]");
  // Parsing takes the name without its brackets and in either case, while SectionName writes lower
  // case without leading zeros.
  EXPECT_EQ(ParseSectionName("1A80"), 0x1a80);
  // -1 reports a name that is no offset. A sign, a 0x prefix and more digits than 64 bits hold are
  // all refused rather than partly read.
  EXPECT_EQ(ParseSectionName("-80"), -1);
  EXPECT_EQ(ParseSectionName("0x80"), -1);
  EXPECT_EQ(ParseSectionName("ffffffffffffffffff"), -1);
}

// Sets just what the cases vary plus the name that stands in for SYSOP; other fields keep their
// defaults.
WalkRules Rules(bool inbound, bool g) {
  WalkRules r;
  r.inbound = inbound;
  r.switchG = g;
  r.sysopName = "Jane Doe";
  return r;
}

TEST(HeadersWriter, CarriedSectionTable) {
  struct Case {
    const char* name;
    bool inbound, g;
    std::string lines;
    std::string written;  // behind "[100]" CR LF, before the Conference line
  };
  // Blanks behind a value are ignored when matching SYSOP but still written, so "SYSOP  " becomes
  // "Jane Doe  ". Renaming From likewise keeps the line's indent and its separator.
  for (const Case& c : {
           Case{"the hub's section, Utf8 first, Conference last", true, false,
                "Utf8 = true\nFormat = flowed\nMessage-ID: <1.a@HUB>\nSubject: A subject longer "
                "than the field\nConference: 7\n\n",
                "Utf8 = true\r\nFormat = flowed\r\nMessage-ID: <1.a@HUB>\r\nSubject: A subject "
                "longer than the field\r\n"},
           Case{"Utf8 moved first, false when none", true, false, "To: x\r\nUtf8 = true\r\n",
                "Utf8 = true\r\nTo: x\r\n"},
           Case{"no Utf8", true, false, "To: x\n", "Utf8 = false\r\nTo: x\r\n"},
           Case{"values holding ':' and '=', kept byte for byte", true, false,
                "Subject: a=b: c  \nX-Y = p:q  \nOrganization:x\n",
                "Utf8 = false\r\nSubject: a=b: c  \r\nX-Y = p:q  \r\nOrganization:x\r\n"},
           Case{"repeated and unknown keys in order; comments, '!' and blanks dropped", true, false,
                "X-FTN-PATH: 1\n; a comment\nZeta: z\n!include x\n\n  \nX-FTN-PATH: 2\n",
                "Utf8 = false\r\nX-FTN-PATH: 1\r\nZeta: z\r\nX-FTN-PATH: 2\r\n"},
           Case{"SYSOP on the whole value", true, false,
                "To: sysop\nSender = SYSOP  \nTo: Sysop Jr\n",
                "Utf8 = false\r\nTo: Jane Doe\r\nSender = Jane Doe  \r\nTo: Sysop Jr\r\n"},
           Case{"/G inbound: '@' in front of long names", true, true,
                "To: A name longer than twenty-five bytes\nSender: @Already\nSubject: s\n",
                "Utf8 = false\r\nTo: @A name longer than twenty-five bytes\r\nSender: "
                "@Already\r\nSubject: s\r\n"},
           Case{"/G outbound: a leading '@' taken off; SYSOP first", false, true,
                "To: @Someone with a long name here\nSender: SYSOP\n",
                "Utf8 = false\r\nTo: Someone with a long name here\r\nSender: Jane Doe\r\n"},
           Case{"From written as Sender", true, false, "From: Felonius\n  from = SYSOP\n",
                "Utf8 = false\r\nSender: Felonius\r\n  Sender = Jane Doe\r\n"},
           Case{"outbound drops SenderNetAddr", false, false, "SenderNetAddr: 1:2/3\nTo: x\n",
                "Utf8 = false\r\nTo: x\r\n"},
           Case{"inbound keeps SenderNetAddr", true, false, "SenderNetAddr: 1:2/3\n",
                "Utf8 = false\r\nSenderNetAddr: 1:2/3\r\n"},
           Case{"a line without separator stays", true, false, "odd line\n",
                "Utf8 = false\r\nodd line\r\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Text already present shows that the section is appended and nothing before it is touched.
    std::string out = "before";
    // 7 is the conference a source line must name if there is one, and 2001 is the one written.
    // Sections without a Conference line pass too.
    ASSERT_TRUE(AppendCarriedSection(&out, 0x100, c.lines, 7, 2001, Rules(c.inbound, c.g)));
    EXPECT_EQ(out, "before[100]\r\n" + c.written + "Conference: 2001\r\n\r\n");
  }
}

TEST(HeadersWriter, AConferenceOtherThanTheHeadersIsRefused) {
  // The first Conference line decides: 8 followed by 7 is refused, although the second would
  // match. A value that is empty or has trailing letters matches nothing.
  for (const char* lines : {"Conference: 8\n", "Conference = 7x\n", "Conference:\n",
                            "Conference: 8\nConference: 7\n"}) {
    SCOPED_TRACE(lines);
    std::string out = "kept";
    EXPECT_FALSE(AppendCarriedSection(&out, 0x80, lines, 7, 2001, Rules(true, false)));
    // A refusal leaves the output exactly as it was, without a half-written section.
    EXPECT_EQ(out, "kept");
  }
  std::string out;
  // The reverse order passes, since 7 comes first; the later 9 is neither checked nor copied.
  EXPECT_TRUE(AppendCarriedSection(&out, 0x80, "Conference = 7 \nConference: 9\n", 7, 2001,
                                   Rules(true, false)));
  EXPECT_EQ(out, "[80]\r\nUtf8 = false\r\nConference: 2001\r\n\r\n");
}

// A header's fields may hold any byte: a line end in one cannot end its
// line or start a section.
TEST(HeadersWriter, AHeadersLineEndsStayInTheirLine) {
  std::string header(128, ' ');
  // The length is given because the text holds a zero byte, which would otherwise end it early.
  // Each of CR, LF and zero turns into one blank, so CR LF before the B gives two.
  header.replace(21, 12, std::string("A\n[180]\r\nB\0C", 12));
  // Here the line end is at the end of the value, so its blanks are trimmed away and just X
  // remains.
  header.replace(46, 3, "X\r\n");
  std::string out;
  AppendMadeSection(&out, 0x80, NamesOf(reinterpret_cast<const uint8_t*>(header.data())), 1);
  EXPECT_EQ(out,
            "[80]\r\nUtf8 = false\r\nTo = A [180]  B C\r\nSender = X\r\nSubject = \r\n"
            "Conference: 1\r\n\r\n");
}

TEST(HeadersWriter, MadeSectionFromAHeader) {
  std::string header(128, ' ');
  header.replace(21, 9, "ALL\0\0\0\0\0\0");
  // A made section gets no WalkRules, so SYSOP is written as the header has it.
  header.replace(46, 5, "SYSOP");
  // These 25 bytes fill the subject field to its end; the last is a blank, which the written line
  // loses.
  header.replace(71, 25, "C:\\TEMP is full of files ");
  std::string out;
  AppendMadeSection(&out, 0x380, NamesOf(reinterpret_cast<const uint8_t*>(header.data())), 12);
  EXPECT_EQ(out,
            "[380]\r\nUtf8 = false\r\nTo = ALL\r\nSender = SYSOP\r\nSubject = C:\\TEMP is full "
            "of files\r\nConference: 12\r\n\r\n");
}

}  // namespace
}  // namespace velk::converter
