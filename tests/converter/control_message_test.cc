// A control message's bytes and section, and what the hub does with a REP
// of them: the scan set and the pointers after each kind of command.
#include "converter/control_message.h"

#include <gtest/gtest.h>

#include "common/hub_control.h"
#include "support/hub_standin.h"

namespace velk::converter {
namespace {

using test_support::HubStandIn;

const platform::LocalTime kWhen{2027, 1, 4, 2, 7, 9};

ControlMessage Message(int64_t conference, const std::string& subject) {
  return ControlMessage{conference, "SBBS", "Jane Node", subject, kWhen};
}

std::string Fit(const std::string& s, size_t n) {
  std::string f = s.substr(0, n);
  f.resize(n, ' ');
  return f;
}

TEST(ControlMessage, EachCommandKindByteForByte) {
  struct Case {
    int64_t conference;
    const char* subject;
    std::string number;  // offsets 1 to 7
    char low, high;      // offsets 123 and 124
  };
  const Case cases[] = {
      {2005, "ADD -25", "2005   ", '\xd5', '\x07'},
      {2005, "RESET", "2005   ", '\xd5', '\x07'},
      {2011, "DROP", "2011   ", '\xdb', '\x07'},
      {0, "CONTROL ON", "0      ", '\0', '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string b = ControlMessageBlocks(Message(c.conference, c.subject));
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(b[0], ' ');  // public
    EXPECT_EQ(b.substr(1, 7), c.number);
    EXPECT_EQ(b.substr(8, 8), "01-04-27");
    EXPECT_EQ(b.substr(16, 5), "02:07");
    EXPECT_EQ(b.substr(21, 25), Fit("SBBS", 25));
    EXPECT_EQ(b.substr(46, 25), Fit("Jane Node", 25));
    EXPECT_EQ(b.substr(71, 25), Fit(c.subject, 25));
    EXPECT_EQ(b.substr(96, 20), std::string(20, ' '));  // no password, no reference
    EXPECT_EQ(b.substr(116, 6), "2     ");
    EXPECT_EQ(b[122], '\xe1');
    EXPECT_EQ(b[123], c.low);
    EXPECT_EQ(b[124], c.high);
    EXPECT_EQ(b.substr(125, 3), "   ");
    // One block of text, no tear line or tagline.
    EXPECT_EQ(b.substr(128), Fit("control message\xe3", 128));
  }
}

TEST(ControlMessage, SectionForHeadersDat) {
  std::string out;
  AppendControlSection(&out, 384, Message(2005, "ADD -25"));
  EXPECT_EQ(out,
            "[180]\r\nUtf8 = false\r\nTo = SBBS\r\nSender = Jane Node\r\nSubject = ADD -25\r\n"
            "Conference: 2005\r\n\r\n");
}

// A REP message file of control messages for the queued lines, and its
// HEADERS.DAT.
struct Rep {
  std::string msg = Fit("VERT", 128);
  std::string headers;
  void Add(const std::string& line) {
    common::ReadControl r = common::ReadControlLine(line);
    ASSERT_TRUE(r.line) << r.refusal;
    ControlMessage m = Message(r.line->conference, r.line->subject);
    AppendControlSection(&headers, static_cast<int64_t>(msg.size()), m);
    msg += ControlMessageBlocks(m);
  }
};

TEST(HubStandIn, ScanSetAndPointersAfterEachCommand) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool scanned;
    int64_t pointer;
  };
  // Conference 2005 holds messages 1 to 100, 60 of them from 01/15/26 on;
  // the account has it with pointer 90, or not at all.
  const Case cases[] = {
      {"ADD alone: the whole history", {"2005 ADD"}, true, 0},
      {"ADD -25: the last 25", {"2005 ADD -25"}, true, 75},
      {"ADD -500: past the first, from the first", {"2005 ADD -500"}, true, 0},
      {"ADD since a date", {"2005 ADD 01/15/26"}, true, 40},
      {"ADD then RESET: new messages only", {"2005 ADD", "2005 RESET"}, true, 100},
      {"DROP", {"2005 DROP"}, false, 90},
  };
  for (bool withHeaders : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withHeaders ? ", with HEADERS.DAT" : ""));
      HubStandIn hub;
      HubStandIn::Conference& conf = hub.conferences[2005];
      conf.last = 100;
      conf.firstOn = {{260101, 1}, {260115, 41}};
      conf.scanned = c.lines[0] == "2005 DROP";
      conf.pointer = 90;
      Rep rep;
      for (const std::string& line : c.lines) rep.Add(line);
      hub.Upload(rep.msg, withHeaders ? rep.headers : "");
      EXPECT_EQ(hub.conferences[2005].scanned, c.scanned);
      EXPECT_EQ(hub.conferences[2005].pointer, c.pointer);
      EXPECT_TRUE(hub.posted.empty());  // acted on, never posted
      EXPECT_EQ(hub.errors, 0);
    }
  }
}

TEST(HubStandIn, ControlOnAndWhatTheGuardsKeepFromIt) {
  HubStandIn hub;
  hub.conferences[2005].last = 100;
  Rep rep;
  rep.Add("0 CONTROL ON");
  hub.Upload(rep.msg, rep.headers);
  EXPECT_TRUE(hub.controlFiles);

  // Why "RESET -50" is refused: the hub marks all read.
  hub.conferences[2005] = {100, {}, true, 10};
  Rep reset;
  ControlMessage m = Message(2005, "RESET -50");
  reset.msg += ControlMessageBlocks(m);
  hub.Upload(reset.msg);
  EXPECT_EQ(hub.conferences[2005].pointer, 100);

  // Why only the hub's own control name: any other is posted for all.
  hub.Upload(reset.msg, "", "TESTBBS");
  EXPECT_EQ(hub.posted, std::vector<std::string>{"RESET -50"});

  // Why a section for each control message once HEADERS.DAT is carried.
  Rep noSection;
  noSection.msg += ControlMessageBlocks(Message(2005, "DROP"));
  hub.Upload(noSection.msg, "[100]\r\nTo = SBBS\r\n");
  EXPECT_EQ(hub.errors, 1);
  EXPECT_TRUE(hub.conferences[2005].scanned);
}

}  // namespace
}  // namespace velk::converter
