// The rules of one message as pure functions: fates, the rewritten header
// and the closing of a text, each from a plan, without a walk around them.
#include "converter/message_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::converter {
namespace {

// Sets just the three fields that decide a fate. A test that needs the closing lines or the number
// field fills them in itself. A `rep` of -1 stands for a conference with no partner.
ConferencePlan Plan(int64_t rep, bool net, PrivateRule rule) {
  ConferencePlan p;
  p.repConference = rep;
  p.netStatus = net;
  p.privateRule = rule;
  return p;
}

// The rows also fix which rule wins when several apply: a vote comes before a missing net status,
// and a missing net status before a missing partner.
TEST(MessageRules, FateTable) {
  struct Case {
    const char* name;
    ConferencePlan plan;
    uint8_t status;
    // Counts the header block too, so 1 is a message without text; that count is what separates a
    // vote from a private message with status V.
    int64_t blocks;
    Fate fate;
  };
  // Refuses private mail, so a status taken as private shows up as a fate different from both a
  // crossing and a vote.
  const ConferencePlan paired = Plan(5, true, PrivateRule::kRefuse);
  for (const Case& c : {
           Case{"public", paired, ' ', 2, Fate::kCrosses},
           Case{"public -", paired, '-', 2, Fate::kCrosses},
           Case{"private under N", paired, '+', 2, Fate::kPrivateRefused},
           Case{"private under Y", Plan(5, true, PrivateRule::kKeep), '*', 2, Fate::kCrosses},
           Case{"private under C", Plan(5, true, PrivateRule::kMakePublic), '*', 2, Fate::kCrosses},
           Case{"unpaired", Plan(-1, true, PrivateRule::kKeep), ' ', 2, Fate::kNoConference},
           Case{"no net status before unpaired", Plan(-1, false, PrivateRule::kKeep), ' ', 2,
                Fate::kNoNetStatus},
           Case{"a vote", paired, 'V', 1, Fate::kVote},
           Case{"a vote without net status", Plan(5, false, PrivateRule::kKeep), 'V', 1,
                Fate::kVote},
           Case{"status V with text is a private message", paired, 'V', 2, Fate::kPrivateRefused},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideFate(c.plan, c.status, c.blocks), c.fate);
  }
}

TEST(MessageRules, ClosingOfATextTable) {
  ConferencePlan plan = Plan(5, true, PrivateRule::kKeep);
  plan.closingPlain = "--- VELK 2.10\xE3";
  plan.closingTear = " \xFE VELK 2.10\xE3";
  struct Case {
    const char* name;
    std::string text;  // filled with blanks to whole blocks
    uint8_t tag;
    bool switchNT;
    size_t kept;
    bool lineEnd;
    // Points into `plan` above, which must outlive the cases; nullptr means no closing lines are
    // added.
    const std::string* lines;
  };
  for (const Case& c : {
           Case{"plain", "Hi\xE3", ' ', false, 3, false, &plan.closingPlain},
           Case{"no line end", "Hi", ' ', false, 2, true, &plan.closingPlain},
           Case{"tear line of its own", "a\xE3--- X\xE3", ' ', false, 8, false, &plan.closingTear},
           Case{"signature is no tear line", "a\xE3-- \xE3", ' ', false, 6, false,
                &plan.closingPlain},
           Case{"tagged, one zero byte after the line end", std::string("Hi\xE3\0", 4), '*', false,
                3, false, nullptr},
           Case{"header only", "", ' ', false, 0, true, &plan.closingPlain},
           Case{"/NT", "Hi", ' ', true, 128, false, nullptr},
       }) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    // Rounds up to whole blocks: 3 bytes become 128, while an empty text stays at 0 and is passed
    // on as zero blocks.
    text.resize((text.size() + 127) / 128 * 128, ' ');
    TextClosing closing =
        CloseText(reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<int64_t>(text.size() / 128), c.tag, plan, c.switchNT);
    EXPECT_EQ(closing.kept, c.kept);
    EXPECT_EQ(closing.lineEnd, c.lineEnd);
    // Compares addresses, not characters, so the result must point at the plan's own string.
    EXPECT_EQ(closing.lines, c.lines);
    // Kept text and closing together must fill whole blocks: with 3 bytes kept, the closing has to
    // take 125, or 125 plus a multiple of 128.
    EXPECT_EQ((closing.kept + closing.closing) % 128, 0u);
  }
}

// A UTF-8 text ends its lines with LF: its tear line and last line end are
// found by LF, byte 227 is only a byte of its text, and it gets the UTF-8
// closing lines. A code page 437 text keeps 227 whatever LF it holds.
TEST(MessageRules, ClosingOfAUtf8TextTable) {
  ConferencePlan plan = Plan(5, true, PrivateRule::kKeep);
  plan.closingPlain = "--- VELK 2.10\xE3";
  plan.closingTear = " \xFE VELK 2.10\xE3";
  plan.closingPlainUtf8 = "--- VELK 2.10\n";
  plan.closingTearUtf8 = " \xE2\x96\xA0 VELK 2.10\n";
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
    std::string closing;  // the bare closing bytes
  };
  for (const Case& c : {
           Case{"ends in LF", "na\xC3\xAFve\n", true, "--- VELK 2.10\n"},
           Case{"no line end gets LF", "Hi", true, "\n--- VELK 2.10\n"},
           Case{"227 is no line end", "Hi\xE3", true, "\n--- VELK 2.10\n"},
           Case{"tear line after LF", "a\n---\n", true, " \xE2\x96\xA0 VELK 2.10\n"},
           Case{"tear line after 227 is none", "a\xE3---\n", true, "--- VELK 2.10\n"},
           Case{"code page 437 ignores LF", "a\n---\n", false, "\xE3--- VELK 2.10\xE3"},
       }) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    text.resize(128, ' ');
    TextClosing closing =
        CloseText(reinterpret_cast<const uint8_t*>(text.data()), 1, ' ', plan, false, c.utf8);
    EXPECT_EQ(closing.kept, c.text.size());
    std::string out(closing.bare + 128, 'x');
    WriteClosing(reinterpret_cast<uint8_t*>(out.data()), closing, false);
    EXPECT_EQ(out.substr(0, closing.bare), c.closing);
    EXPECT_EQ(out.substr(closing.bare, closing.closing - closing.bare),
              std::string(closing.closing - closing.bare, ' '));
    EXPECT_EQ((closing.kept + closing.closing) % 128, 0u);
  }
}

// The plan's closing lines in both forms: velk's text is code page 437, so
// the mark (254) and a tagline's accents become UTF-8 for a UTF-8 text;
// without a UTF-8 message in the rules no UTF-8 form is made.
TEST(MessageRules, Utf8ClosingLinesAreTheCodePage437OnesTranslated) {
  common::ConferenceMap map;
  common::ConferenceEntry e;
  e.HostConference = 1;
  e.NodeConference = 101;
  e.HostConfTagline = "Caf\x82 \xAB";  // "Café ½" in code page 437
  map.entries.push_back(e);
  WalkRules rules;
  rules.version = "2.10";
  rules.conferences = &map;
  EXPECT_EQ(ConferencePlans(rules).Plan(1).closingPlainUtf8, "");
  const int64_t utf8[] = {128};
  rules.utf8Messages = utf8;
  ConferencePlans plans(rules);
  ConferencePlan plan = plans.Plan(1);
  EXPECT_EQ(plan.closingPlain, "--- VELK 2.10\xE3 \xFE Caf\x82 \xAB\xE3");
  EXPECT_EQ(plan.closingTear, " \xFE VELK 2.10 \xFE Caf\x82 \xAB\xE3");
  EXPECT_EQ(plan.closingPlainUtf8, "--- VELK 2.10\n \xE2\x96\xA0 Caf\xC3\xA9 \xC2\xBD\n");
  EXPECT_EQ(plan.closingTearUtf8, " \xE2\x96\xA0 VELK 2.10 \xE2\x96\xA0 Caf\xC3\xA9 \xC2\xBD\n");
  // The closing with its fill always fits what the walk sets aside.
  EXPECT_GE(plans.LongestClosing(), plan.closingTearUtf8.size() + 1 + 127);
}

TEST(MessageRules, HeaderRewrite) {
  WalkRules rules;
  rules.sysopName = "HOST SYSOP";
  rules.switchG = true;
  ConferencePlan plan = Plan(1234, true, PrivateRule::kMakePublic);
  common::WriteNumericField(plan.numberField, sizeof plan.numberField, 1234);
  common::MessageHeader h;
  h.bytes.fill(' ');
  h.SetStatus('+');
  h.SetTo("sysop");
  // The X makes this a different name from the bare "sysop" above, so it must not be replaced by
  // the host sysop's name.
  h.SetFrom("SYSOP" + std::string(19, ' ') + "X");  // the 25th byte counts
  RewriteHeader(common::HeaderView(h.bytes.data()), plan, rules);
  EXPECT_EQ(h.Status(), '-');
  EXPECT_EQ(h.NumberField(), 1234);
  EXPECT_EQ(h.Conference(), 1234);
  EXPECT_EQ(h.To(), "@HOST SYSOP" + std::string(14, ' '));
  // The field holds 25 bytes, so the added @ moves the name right by one and pushes the X off the
  // end.
  EXPECT_EQ(h.From(), "@SYSOP" + std::string(19, ' '));
}

}  // namespace
}  // namespace velk::converter
