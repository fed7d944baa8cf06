// The queue read against the hub's copies: what is sent, what stays and why.
#include "converter/control_queue.h"

#include <gtest/gtest.h>

namespace velk::converter {
namespace {

// SBBS must come back as the addressee of each control message. All four control types are listed,
// so a refusal against this copy has its cause in the queue line and not in the hub.
const std::string kDoor =
    "DOOR = Synchronet\r\nCONTROLNAME = SBBS\r\nCONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n"
    "CONTROLTYPE = RESET\r\nCONTROLTYPE = CONTROL\r\n";
// The 2 before the conference list is the number of conferences less one: the pairs 0, 2005 and
// 2011 follow. 2012 is left out, which is why "2012 ADD" is refused below.
const std::string kControl =
    "Board\r\nTown\r\n555\r\nHal Host, Sysop\r\n0000,VERT\r\n01-04-2027\r\nNODE\r\n\r\n0\r\n0\r\n"
    "2\r\n0\r\nE-mail\r\n2005\r\nSync Hub\r\n2011\r\nTech\r\n";
const platform::LocalTime kWhen{2027, 1, 4, 2, 7, 9};

TEST(ReadControlQueue, SentKeptAndWhy) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string bytes;
    HubCopies copies;
    Lines sent, kept;
    Lines says;  ///< a piece of each refusal, in turn
  };
  const HubCopies both{kDoor, kControl};
  const Case cases[] = {
      {"every kind, remarks passed over",
       "; from velkcfg\r\n2005 ADD\r\n2005 reset\r\n\r\n2011  DROP\n0 CONTROL ON",
       both,
       {"2005 ADD", "2005 RESET", "2011 DROP", "0 CONTROL ON"},
       {},
       {}},
      {"refused lines stay, the others go",
       "2005 ADD -0\r\n2011 DROP\r\n2012 ADD\r\n",
       both,
       {"2011 DROP"},
       {"2005 ADD -0", "2012 ADD"},
       {"VERT.CTL line 1 \"2005 ADD -0\" not sent: ", "line 3 \"2012 ADD\" not sent: conference"}},
      {"no DOOR.ID copy: all stay",
       "2005 ADD\r\n0 CONTROL ON\r\n",
       {std::nullopt, kControl},
       {},
       {"2005 ADD", "0 CONTROL ON"},
       {"VERT.DID", "VERT.DID"}},
      {"no CONTROL.DAT copy: all stay",
       "2005 ADD\r\n",
       {kDoor, std::nullopt},
       {},
       {"2005 ADD"},
       {"VERT.CDT"}},
      {"a hub that would post them: all stay",
       "2005 ADD\r\n",
       {"DOOR = ViSiON/3\r\nCONTROLNAME = TESTBBS\r\nCONTROLTYPE = ADD\r\n", kControl},
       {},
       {"2005 ADD"},
       {"the hub does not take control messages: subscribe on its QWK menu."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlQueue q = ReadControlQueue("VERT.CTL", c.bytes, c.copies, "Jane Node", kWhen);
    EXPECT_EQ(q.sent, c.sent);
    EXPECT_EQ(q.kept, c.kept);
    // Fatal, because the loop below indexes refusals by the length of says.
    ASSERT_EQ(q.refusals.size(), c.says.size());
    for (size_t i = 0; i < c.says.size(); ++i) {
      EXPECT_NE(q.refusals[i].find(c.says[i]), std::string::npos) << q.refusals[i];
    }
    ASSERT_EQ(q.messages.size(), q.sent.size());
    for (const ControlMessage& m : q.messages) {
      EXPECT_EQ(m.to, "SBBS");
      EXPECT_EQ(m.from, "Jane Node");
    }
  }
  // The number leaves the line and becomes the conference, and the rest is the subject: "2005 ADD
  // -25" gives 2005 and "ADD -25".
  ControlQueue one = ReadControlQueue("VERT.CTL", "2005 ADD -25\r\n", both, "Jane Node", kWhen);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].conference, 2005);
  EXPECT_EQ(one.messages[0].subject, "ADD -25");
  EXPECT_EQ(one.messages[0].when.minute, 7);
}

TEST(QueueFingerprint, TheSameFileOnlyIsTheSameQueue) {
  const platform::FileIdentity id{1, 2, 9, 100};
  platform::FileIdentity rewritten = id;
  // Same bytes, later write: the fingerprint takes in the file's identity too, so the same lines
  // queued again count as a new queue.
  rewritten.modifiedNanoseconds = 200;
  EXPECT_EQ(QueueFingerprint("2005 ADD\r\n", id), QueueFingerprint("2005 ADD\r\n", id));
  EXPECT_NE(QueueFingerprint("2005 ADD\r\n", id), QueueFingerprint("2005 ADD\r\n", rewritten));
  EXPECT_NE(QueueFingerprint("2005 ADD\r\n", id), QueueFingerprint("2011 DROP\r\n", id));
  // The last line gets its CR LF as well.
  EXPECT_EQ(QueueText({"2005 ADD", "2011 DROP"}), "2005 ADD\r\n2011 DROP\r\n");
}

}  // namespace
}  // namespace velk::converter
