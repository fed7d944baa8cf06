// Queued control lines: how they are read, which hubs and conferences get
// them, and the lines a change of pairs gives.
#include "common/hub_control.h"

#include <gtest/gtest.h>

namespace velk::common {
namespace {

// Follows a control line from its text to the decision whether a hub gets it. DOOR.ID text is read
// into a door record, a queued line is read into a conference, a command and a normalised subject,
// and both are then weighed together with the host's conference list. Refusals are texts, and an
// empty text means the line may go. The last test runs the other way, turning a choice of
// conferences into lines and reading them back. This helper supplies the door that accepts the
// four commands.
DoorId Synchronet() {
  return ReadDoorId(
      "DOOR = Synchronet\r\nVERSION = 3.22a\r\nCONTROLNAME = SBBS\r\nCONTROLTYPE = ADD\r\n"
      "CONTROLTYPE = DROP\r\nCONTROLTYPE = RESET\r\nCONTROLTYPE = CONTROL\r\n");
}

// Conference 2012 is left out on purpose: a case below needs a well-formed line for a conference
// the host doesn't list.
ControlDat Conferences() {
  ControlDat c;
  c.conferences = {{0, "E-mail"}, {2005, "Sync Hub"}, {2011, "Tech"}};
  return c;
}

TEST(ReadDoorId, KeysAndValuesAsHubsWriteThem) {
  // Mixes CRLF, LF and CR line ends, key spellings and blanks or tabs around the equals sign.
  // Repeated CONTROLTYPE lines add up in file order instead of replacing each other. The literal
  // is split behind \x1a because the C of the next key is a hex digit.
  DoorId d = ReadDoorId(
      "door=Mystic BBS\nsystem =  Mystic BBS v1.12 \r\nControlName\t=\tMYSTICQWK\r"
      "CONTROLTYPE = add\r\nno equals sign\r\nPRODUCED BY = x\r\nCONTROLTYPE = DROP\x1a"
      "CONTROLTYPE = RESET\r\n");
  EXPECT_EQ(d.door, "Mystic BBS");
  EXPECT_EQ(d.system, "Mystic BBS v1.12");
  EXPECT_EQ(d.controlName, "MYSTICQWK");
  // Upper-cased, and nothing behind byte 26.
  EXPECT_EQ(d.controlTypes, (std::vector<std::string>{"ADD", "DROP"}));
  EXPECT_TRUE(ReadDoorId("").controlName.empty());
}

TEST(HubTakingControls, OnlyKnownHubsUnderTheirOwnName) {
  struct Case {
    const char* door;
    const char* system;
    const char* name;
    std::string taken;  ///< empty: refused
  };
  // A hub is recognised by its door or, with that empty, by its system text, and the control name
  // must then match in any letter case. The name alone isn't enough: SBBS with neither door nor
  // system is refused.
  const Case cases[] = {
      {"Synchronet", "", "SBBS", "SBBS"},
      {"", "Synchronet BBS for Linux  Version 3.15", "sbbs", "SBBS"},
      {"MysticQWK", "", "MYSTICQWK", "MYSTICQWK"},
      // The hub would post a message to any other name for all to read.
      {"Synchronet", "", "TESTBBS", ""},
      {"ViSiON/3", "", "TESTBBS", ""},
      {"", "", "SBBS", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.door) + "/" + c.system + "/" + c.name);
    DoorId d;
    d.door = c.door;
    d.system = c.system;
    d.controlName = c.name;
    ControlHub hub = HubTakingControls(d);
    EXPECT_EQ(hub.controlName, c.taken);
    // Exactly one of the two fields is filled: a taken name comes with no refusal, and a refused
    // hub with a reason.
    EXPECT_EQ(hub.refusal.empty(), !c.taken.empty());
  }
}

TEST(ReadControlLine, TakenLines) {
  struct Case {
    const char* text;
    int64_t conference;
    ControlCommand command;
    const char* subject;
  };
  // The subject is rebuilt from the words, not copied: "  2005   add  -25 " gives "ADD -25", in
  // upper case with single blanks. A trailing CR is dropped as well.
  const Case cases[] = {
      {"2005 ADD", 2005, ControlCommand::kAdd, "ADD"},
      {"  2005   add  -25 ", 2005, ControlCommand::kAdd, "ADD -25"},
      {"2005 ADD 01/15/26", 2005, ControlCommand::kAdd, "ADD 01/15/26"},
      {"2005\tRESET", 2005, ControlCommand::kReset, "RESET"},
      {"2005 RESET 12/31/25", 2005, ControlCommand::kReset, "RESET 12/31/25"},
      {"2011 DROP\r", 2011, ControlCommand::kDrop, "DROP"},
      {"0 control on", 0, ControlCommand::kControlOn, "CONTROL ON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadControl r = ReadControlLine(c.text);
    // The line is optional, so the test must stop here before the dereferences below; a failure
    // prints the reason for the refusal.
    ASSERT_TRUE(r.line) << r.refusal;
    EXPECT_EQ(r.line->conference, c.conference);
    EXPECT_EQ(r.line->command, c.command);
    EXPECT_EQ(r.line->subject, c.subject);
  }
}

TEST(ReadControlLine, RefusedLinesSayWhyAndWhatToDo) {
  struct Case {
    const char* text;
    const char* says;
  };
  // The order of the checks shows in the last case: its subject has 3+1+8+1+14 = 27 bytes and also
  // two arguments, yet the length is what gets reported. Both -0 and -000 are refused, so the
  // count is judged by its value and not by its spelling.
  const Case cases[] = {
      {"ADD", "no conference number"},
      {"-5 ADD", "no conference number"},
      {"2005", "no command"},
      {"2005 ADD -0", "whole history"},
      {"2005 ADD -000", "whole history"},
      {"2005 ADD 50", "ADD takes nothing"},
      {"2005 ADD YOURS", "ADD takes nothing"},
      {"2005 ADD 13/01/26", "ADD takes nothing"},
      {"2005 ADD -25 -25", "one argument"},
      {"2005 RESET -50", "ADD -N"},
      {"2011 DROP 2011", "never numbered"},
      {"2005 CONTROL ON", "\"0 CONTROL ON\""},
      {"0 CONTROL OFF", "only CONTROL ON"},
      {"0 ADD", "conference 0 is mail"},
      {"2005 RESETALL", "unknown command"},
      {"2005 YOURS", "unknown command"},
      {"2005 TODOOR", "unknown command"},
      {"2005 ADD 01/15/26 XXXXXXXXXXXXXX", "longer than 25 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReadControl r = ReadControlLine(c.text);
    EXPECT_FALSE(r.line);
    EXPECT_NE(r.refusal.find(c.says), std::string::npos) << r.refusal;
  }
  EXPECT_TRUE(IsControlRemark("   "));
  EXPECT_TRUE(IsControlRemark("; started by hand"));
  EXPECT_FALSE(IsControlRemark("2005 ADD"));
}

TEST(ControlRefusal, HubCommandListAndConference) {
  // This door lists CONTROLTYPE ADD and is refused all the same, because the hub itself must be a
  // known one whatever commands it lists.
  DoorId vision = ReadDoorId("DOOR = ViSiON/3\r\nCONTROLNAME = TESTBBS\r\nCONTROLTYPE = ADD\r\n");
  DoorId noDrop = Synchronet();
  noDrop.controlTypes = {"ADD"};
  struct Case {
    const char* line;
    DoorId door;
    const char* says;  ///< "": sent
  };
  const Case cases[] = {
      {"2005 ADD -25", Synchronet(), ""},
      {"2011 DROP", Synchronet(), ""},
      {"0 CONTROL ON", Synchronet(), ""},
      {"2005 ADD", vision, "does not take control messages"},
      {"2011 DROP", noDrop, "no CONTROLTYPE DROP"},
      {"2012 ADD", Synchronet(), "not in the host packet's CONTROL.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReadControl r = ReadControlLine(c.line);
    ASSERT_TRUE(r.line);
    std::string refusal = ControlRefusal(*r.line, c.door, Conferences());
    // The empty case needs its own branch: find("") succeeds in any string, so an unexpected
    // refusal would pass unnoticed below.
    if (*c.says == '\0') {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    }
  }
}

TEST(SubscriptionLines, EachChoiceAndStops) {
  struct Case {
    StartChoice choice;
    std::vector<std::string> lines;
  };
  // Starting with new messages takes two lines in this order: ADD alone sets the hub's pointer to
  // the start of the history, and the RESET behind it moves the pointer to the last message.
  // kEverything therefore sends ADD without RESET.
  const Case cases[] = {
      {{StartFrom::kNewOnly}, {"2005 ADD", "2005 RESET", "2007 ADD", "2007 RESET", "2011 DROP"}},
      {{StartFrom::kLast, 50}, {"2005 ADD -50", "2007 ADD -50", "2011 DROP"}},
      {{StartFrom::kSince, 0, "01/15/26"}, {"2005 ADD 01/15/26", "2007 ADD 01/15/26", "2011 DROP"}},
      {{StartFrom::kEverything}, {"2005 ADD", "2007 ADD", "2011 DROP"}},
  };
  for (const Case& c : cases) {
    // The first list holds conferences to start, the second those to stop. Stops follow the starts
    // and don't depend on the choice.
    std::vector<std::string> lines = SubscriptionLines({2005, 2007}, {2011}, c.choice);
    EXPECT_EQ(lines, c.lines);
    // Every line it writes is one velk takes.
    for (const std::string& line : lines) EXPECT_TRUE(ReadControlLine(line).line) << line;
  }
  EXPECT_TRUE(SubscriptionLines({}, {}, {}).empty());
}

}  // namespace
}  // namespace velk::common
