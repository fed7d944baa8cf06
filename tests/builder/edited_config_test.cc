// Starting from an existing configuration file: what reads cleanly, what
// the screens start with, which pairs are carried over, that the hand-made
// fields are written again, and the whole run from such a file.
#include "builder/edited_config.h"

#include <gtest/gtest.h>

#include "builder/builder.h"
#include "builder/config_writer.h"
#include "builder/left_out_screen.h"
#include "builder/setup_screen.h"
#include "builder/tagline_screen.h"
#include "builder_world.h"
#include "common/dos_text.h"

namespace velk::builder {
namespace {

using test_support::BuilderWorld;
using test_support::ControlDatText;
using test_support::RowText;

using test_support::FieldName;

// Each list element becomes one line of the file, so the line numbers in the expected problems can
// be counted from the list, starting at 1.
std::string Crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// The nine values of a file, then its conference lines.
std::string ConfigFile(std::initializer_list<std::string> lines,
                       const std::string& unpack = "PKUNZIP [FILE]") {
  return Crlf({"; HOST.CFG", "node", "Node Sysop", "Host Sysop", "\\qwk", "/qwk/",
               " ; (No node tagline)", "From the host", "PKZIP -m [FILE]", unpack,
               "; Node   Host  Priv"}) +
         Crlf(lines);
}

TEST(ReadEditedConfig, OnlyAFileWithOneMeaningReadsCleanly) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string problem;  // "" when it reads cleanly
  };
  // Line numbers count remarks too. The blank tagline case shows why the placeholder check
  // matters: the empty line is skipped, so each later value moves up one, PKUNZIP [FILE] passes as
  // the pack command, and the conference line "1, 12, N" becomes the ninth value, where the absent
  // [FILE] gives the shift away. The NUL case passes its length of 8, as the literal would
  // otherwise end at the NUL.
  const Case cases[] = {
      {"as written, with hand-made fields",
       ConfigFile({"     1,    12,  N               ; GENERAL",
                   "     2,    30,  y, Node tag, Host tag, with comma ; CHAT/Chat", "5, 7",
                   "&H1F, -3, C", "  ; a remark between"}),
       ""},
      {"no conference lines", ConfigFile({}), ""},
      {"empty", "", "it names no node packet"},
      {"cut short in the values", Crlf({"node", "Node Sysop", "Host Sysop", "\\qwk", "/qwk/"}),
       "its line 6: the file ends before the node tagline, setting 6 of 9"},
      {"an unpack command without its placeholder", ConfigFile({}, "PKUNZIP"),
       "its line 10: the unpack command \"PKUNZIP\" holds no [FILE] (is a line missing above it?)"},
      {"an empty line for a blank tagline",
       Crlf({"node", "Node Sysop", "Host Sysop", "\\qwk", "/qwk/", "", "From the host",
             "PKZIP -m [FILE]", "PKUNZIP [FILE]", "1, 12, N"}),
       "its line 10: the unpack command \"1, 12, N\" holds no [FILE] (is a line missing above "
       "it?)"},
      {"a line without comma", ConfigFile({"1, 12, N", "GENERAL"}),
       "its line 13: the conference line \"GENERAL\" has no comma after its node number"},
      {"a word for a number", ConfigFile({"one, 12, N"}),
       "its line 12: the node conference \"one\" is not a number"},
      {"an empty host number", ConfigFile({"1, , N"}),
       "its line 12: the host conference \"\" is not a number"},
      {"a number past 16 bits", ConfigFile({"1, 70000, N"}),
       "its line 12: the host conference \"70000\" is not a number"},
      {"digits and more", ConfigFile({"1x, 12, N"}),
       "its line 12: the node conference \"1x\" is not a number"},
      {"a NUL in a value", ConfigFile({std::string("1, 2\0, N", 8)}),
       "its line 12: the conference line holds a NUL byte"},
      {"a slash in the name", "; HOST.CFG\r\nno/de\r\n",
       "its line 2: the node packet name \"no/de\" is not letters, digits, \"_\" and \"-\" alone"},
      {"a byte-order mark", "\xEF\xBB\xBF" + ConfigFile({"1, 12, N"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditedConfig config;
    std::string problem;
    // The return value and the message must agree: true leaves the problem empty, false always
    // comes with a text.
    EXPECT_EQ(ReadEditedConfig(c.bytes, &config, &problem), c.problem.empty());
    EXPECT_EQ(problem, c.problem);
  }
  EditedConfig config;
  std::string problem;
  ASSERT_TRUE(ReadEditedConfig(cases[0].bytes, &config, &problem));
  // The remark between the lines is not counted, and "5, 7" is accepted though it names no private
  // rule.
  ASSERT_EQ(config.lines.size(), 4u);
  EXPECT_EQ(config.lines[1].PrivateRule, "y");
  EXPECT_EQ(config.lines[1].NodeConfTagline, "Node tag");
  // The fifth field takes the rest of the line, so a comma within a host tagline does not cut it.
  // A node tagline has no such freedom, as the next comma ends it.
  EXPECT_EQ(config.lines[1].HostConfTagline, "Host tag, with comma");
  // The prefix &H marks a hexadecimal number: 1F is 16 + 15 = 31.
  EXPECT_EQ(config.lines[3].NodeConference, 31);
  EXPECT_EQ(config.lines[3].HostConference, -3);
}

TEST(StartFrom, SetupValuesTaglinesAndTheRuleMostLinesHave) {
  struct Case {
    std::vector<std::string> rules;
    std::string rule;
  };
  // The most frequent rule becomes the default: two Y against one N give Y, and a single C gives
  // C. No lines at all, a tie between C and N, and the mix of "y", "yes" and an empty rule give N.
  for (const Case& c : {Case{{"Y", "Y", "N"}, "Y"}, Case{{"C"}, "C"}, Case{{}, "N"},
                        Case{{"y", "yes", ""}, "N"}, Case{{"C", "N"}, "N"}}) {
    SCOPED_TRACE(testing::PrintToString(c.rules));
    std::string lines;
    // The same pair is repeated on purpose: reading does not object to several lines for one node,
    // which is only dealt with when the pairs are carried over.
    for (const std::string& r : c.rules) lines += "1, 2, " + r + "\r\n";
    EditedConfig config;
    std::string problem;
    ASSERT_TRUE(ReadEditedConfig(ConfigFile({}) + lines, &config, &problem)) << problem;
    BuilderState s;
    // The file holds the node packet name but not the host's, so this must be set beforehand, and
    // StartFrom must leave it alone.
    s.setup.hostPacketName = "HOST";
    StartFrom(config, s);
    EXPECT_EQ(s.defaultPrivateRule, c.rule);
    EXPECT_EQ(s.setup.packCommand, "PKZIP -m [FILE]");
    EXPECT_EQ(s.setup.unpackCommand, "PKUNZIP [FILE]");
    EXPECT_EQ(s.setup.nodePacketName, "NODE");
    // Paths are put in upper case and end in a separator: \qwk gains a backslash, while /qwk/
    // already has its slash and does not get a second.
    EXPECT_EQ(s.setup.nodePath, "\\QWK\\");
    EXPECT_EQ(s.setup.hostPath, "/QWK/");
    EXPECT_EQ(s.setup.hostPacketName, "HOST");
    // The placeholder remark in the file counts as an empty tagline, not as the text inside it.
    EXPECT_EQ(s.defaultNodeTagline, "");
    EXPECT_EQ(s.defaultHostTagline, "From the host");
  }
}

TEST(CarryPairs, MarksWhatThePacketsStillHoldAndNamesTheRest) {
  EditedConfig config;
  std::string problem;
  // The order of the lines matters, since the first usable line for a node wins: node 1 goes to
  // host 12, and its later line for host 30 is left out. Host 30 is then still paired with node 3.
  ASSERT_TRUE(ReadEditedConfig(ConfigFile({"1, 12, n, Node tag, Host tag", "2, 99, N", "9, 12, N",
                                           "1, 30, Y", "3, 30, C", "8, 98, N"}),
                               &config, &problem));
  NodeConferenceTable nodes(3);
  HostConferenceTable hosts(3);
  const char* nodeNames[] = {"GENERAL", "CHAT", "LOCAL"};
  // The numbers 0, 12 and 30 sit at positions 0, 1 and 2, so a mix-up of host number and host
  // position would show in the checks below.
  const std::pair<int16_t, const char*> hostConfs[] = {{0, "MAIN"}, {12, "General"}, {30, "Chat"}};
  for (size_t i = 0; i < 3; ++i) {
    nodes[i].number = static_cast<int16_t>(i + 1);
    nodes[i].name = FieldName(nodeNames[i]);
    hosts[i] = {hostConfs[i].first, FieldName(hostConfs[i].second), '\1'};
  }
  // The node table is changed in place, and what could not be placed is returned in the order of
  // the file.
  std::vector<LeftOutLine> left = CarryPairs(config, nodes, hosts);

  EXPECT_EQ(nodes[0].netMark, kNetMark);
  EXPECT_EQ(nodes[0].hostNumber, 12);
  // The name is the one the host table has now, in its own spelling, not the node's GENERAL.
  EXPECT_EQ(nodes[0].hostName, FieldName("General"));
  EXPECT_EQ(nodes[0].hostPosition, 1);
  // Stops the test here if there is no kept line, because the next checks dereference it.
  ASSERT_TRUE(nodes[0].keptLine);
  EXPECT_EQ(nodes[0].keptLine->privateRule, "n");  // as written: the converter reads it so
  EXPECT_EQ(nodes[0].keptLine->nodeTagline, "Node tag");
  EXPECT_EQ(nodes[0].keptLine->hostTagline, "Host tag");
  EXPECT_EQ(nodes[1].netMark, ' ');  // its host conference is gone
  // A line left out must leave its node as if never paired: blank mark, host number -1 and no kept
  // line.
  EXPECT_EQ(nodes[1].hostNumber, -1);
  EXPECT_FALSE(nodes[1].keptLine);
  EXPECT_EQ(nodes[2].hostNumber, 30);
  EXPECT_EQ(nodes[2].hostPosition, 2);

  struct Want {
    int16_t node;
    int16_t host;
    std::string nodeName;
    std::string hostName;
    std::string reason;
  };
  // A name is filled in for whichever side still exists and is empty for the one that is gone, so
  // the user can recognise the line.
  const Want want[] = {
      {2, 99, FieldName("CHAT"), "", "the host conference is gone"},
      {9, 12, "", FieldName("General"), "the node conference is gone"},
      {1, 30, FieldName("GENERAL"), FieldName("Chat"), "a second line for the node"},
      {8, 98, "", "", "both conferences are gone"},
  };
  ASSERT_EQ(left.size(), std::size(want));
  for (size_t i = 0; i < left.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(left[i].entry.NodeConference, want[i].node);
    EXPECT_EQ(left[i].entry.HostConference, want[i].host);
    EXPECT_EQ(left[i].nodeName, want[i].nodeName);
    EXPECT_EQ(left[i].hostName, want[i].hostName);
    EXPECT_EQ(left[i].reason, want[i].reason);
  }
}

// Kept fields are written back so that the converter reads them as before,
// in both files.
TEST(ConferenceLine, KeptFieldsReadBackAsTheyWere) {
  struct Case {
    LineFields fields;
    std::string line;
  };
  // Rule and taglines are padded so that the remark starts in the same column, 18 characters after
  // the second comma; longer fields push it on but keep one blank before it. An empty node tagline
  // followed by a host tagline keeps its comma, as in "C, , Host, tag", or the host's text would
  // be read as the node's.
  const Case cases[] = {
      {{"N", "", ""}, "     1,    12,  N               ; GEN"},
      {{"n", "", ""}, "     1,    12,  n               ; GEN"},
      {{"", "", ""}, "     1,    12,                  ; GEN"},
      {{"Y", "Node tag", ""}, "     1,    12,  Y, Node tag     ; GEN"},
      {{"C", "", "Host, tag"}, "     1,    12,  C, , Host, tag  ; GEN"},
      {{"Y", "A longer node tag", "and a host tag"},
       "     1,    12,  Y, A longer node tag, and a host tag ; GEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = ConferenceLine(1, 12, c.fields, FieldName("GEN"), FieldName("GEN"));
    EXPECT_EQ(line, c.line);
    // The reader takes off the remark before the line is split, so the padding and the name behind
    // the semicolon must not end up in a tagline.
    common::ConfigReader reader(line);
    common::ConferenceEntry e = common::ParseConferenceLine(reader.ReadConfigValue());
    EXPECT_EQ(e.PrivateRule, c.fields.rule);
    EXPECT_EQ(e.NodeConfTagline, c.fields.firstTagline);
    EXPECT_EQ(e.HostConfTagline, c.fields.secondTagline);
  }

  BuilderState s;
  s.setup = {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "NODE", "\\", "HOST", "\\"};
  s.nodeTable = NodeConferenceTable(2);
  // A kept line overrides the default: its "c" is written as it stands, while the entry after it
  // has none and gets the default "y" as an upper-case Y with no taglines.
  s.nodeTable[0] = {
      1, FieldName("GEN"), kNetMark, 12, FieldName("GEN"), 0, KeptLine{"c", "To host", "To node"}};
  s.nodeTable[1] = {2, FieldName("NEW"), kNetMark, 13, FieldName("NEW"), 0, std::nullopt};
  s.defaultPrivateRule = "y";
  const std::string main = MainConfigText(s, nullptr);
  // The leading line end ties the match to the start of a line, so the number column is checked in
  // full.
  EXPECT_NE(main.find("\r\n     1,    12,  c, To host, To node ; GEN\r\n"), std::string::npos)
      << main;
  EXPECT_NE(main.find("\r\n     2,    13,  Y               ; NEW\r\n"), std::string::npos);
  // The mirrored file's fourth field is the host's tagline, its fifth the node's.
  const std::string mirrored = MirroredConfigText(s);
  EXPECT_NE(mirrored.find("\r\n    12,     1,  c, To node, To host ; GEN\r\n"), std::string::npos)
      << mirrored;
}

// The node and host packets of a run, as a fake unpacker gives them.
void AddPackets(BuilderWorld& w) {
  // The fake unpacker looks packets up by native path, in lower case here, while the builder works
  // with /QWK/. The run only finds them if the DOS name is resolved to the file on the disk.
  w.AddPacket(
      "/qwk/node.qwk",
      {{"CONTROL.DAT", ControlDatText("Node Sysop", {{1, "GENERAL"}, {2, "CHAT"}, {3, "LOCAL"}})}});
  // Forty bytes reach index 39, so both host conferences, 12 and 30, have a net status and the run
  // ends without a further offer.
  w.AddPacket("/qwk/host.qwk",
              {{"CONTROL.DAT", ControlDatText("Host Sysop", {{12, "GENERAL"}, {30, "Chat"}})},
               {"NETFLAGS.DAT", std::string(40, '\x01')}});
}

// The first line can be carried over and brings a lower-case rule and a tagline to keep; the
// second names host 77, which the host packet does not have, so the run must show the left-out
// screen.
const std::string kOldFile =
    ConfigFile({"     1,    12,  n, Hand tag      ; GENERAL", "     3,    77,  N  ; LOCAL/gone"});

TEST(RunBuilder, StartsFromTheFileAndKeepsItsHandMadeFields) {
  for (bool byArgument : {true, false}) {
    SCOPED_TRACE(byArgument ? "named on the command line" : "typed as the host packet name");
    BuilderWorld w;
    AddPackets(w);
    w.disk.AddFile("/bbs/HOST.CFG", kOldFile);
    using namespace keys;
    w.keyboard.TypeText("x");  // intro
    if (!byArgument) {
      // The fields come in the order pack, unpack, node packet name, node path, host packet name;
      // two steps down reach the node name and two more the host name. The "other" typed here must
      // later give way to NODE from the file.
      w.Keys({kDown, kDown});
      w.keyboard.TypeText("other");  // a packet name must be there to go on
      w.Keys({kDown, kDown});
      w.keyboard.TypeText("host");
      w.Keys({kF10});  // taken from the file: the screen shows it first
    }
    w.Keys({kF10});                 // setup
    w.Keys({kF10});                 // the line left out
    w.Keys({kF10, kF10});           // taglines, explanation
    w.Keys({kDown, kSpace, kF10});  // CHAT added, paired by name
    w.Keys({kEnter, "x"});          // write; no offer follows
    EXPECT_EQ(RunBuilder(w.platform, byArgument ? "HOST" : ""), 0);
    // Every key has been read, so the run went through just the screens scripted above; an extra
    // or absent screen would upset the key sequence.
    EXPECT_EQ(w.keyboard.Pending(), 0u);
    // The node packet is unpacked first and the host packet second, hence index 1 for the host
    // command.
    EXPECT_EQ(w.runner.Calls().size(), 2u);
    EXPECT_EQ(w.runner.Calls()[1].command.dosText, "PKUNZIP /QWK/HOST.QWK > NUL");
    const std::string& written = w.disk.Contents("/bbs/HOST.CFG");
    EXPECT_NE(written.find("\r\nNODE\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\r\n/QWK/\r\n"), std::string::npos);
    EXPECT_NE(written.find("\r\nFrom the host\r\n"), std::string::npos);
    // The kept line is laid out anew, not copied: the old file had six blanks after "Hand tag",
    // the new one has five. CHAT is new, so it gets the default rule N.
    EXPECT_NE(written.find("\r\n     1,    12,  n, Hand tag     ; GENERAL\r\n"
                           "     2,    30,  N               ; CHAT/Chat\r\n"),
              std::string::npos)
        << written;
    // Neither the number nor any other trace of the dropped line may remain in the new file.
    EXPECT_EQ(written.find("77"), std::string::npos);
    EXPECT_TRUE(w.disk.HasFile("/bbs/HOST.BAK"));
  }
}

TEST(SetupScreen, TellsWhatCameOfTheFile) {
  struct Case {
    const char* what;
    std::string file;  // "" for none
    std::string row22;
    std::string row23;
    std::string nodeField;
  };
  const Case cases[] = {
      {"read cleanly", kOldFile,
       "    Values, taglines and conference pairs are taken from HOST.CFG.", "", "NODE    "},
      {"damaged", ConfigFile({"1, 12, N", "twelve, 13, N"}),
       "    HOST.CFG is not used; VELKCFG starts from nothing:",
       "    its line 13: the node conference \"twelve\" is not a number.", "        "},
      {"none", "", "", "", "        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuilderWorld w;
    Toolkit t(w.platform);
    BuilderState s;
    if (!c.file.empty()) w.disk.AddFile("/bbs/HOST.CFG", c.file);
    t.StartUp();
    w.keyboard.TypeText("x");
    ASSERT_EQ(RunIntroScreen(t, s), Next::kSetup);
    s.setup.hostPacketName = "HOST";
    // Only a file that reads cleanly gives true. A damaged one gives false just like an absent
    // one, and the two differ only in the message the setup screen shows.
    EXPECT_EQ(LookUpEditedConfig(w.disk, s), c.row23.empty() && !c.row22.empty());
    w.Keys({keys::kF10});
    EXPECT_EQ(RunSetupScreen(t, s), Next::kInspection);
    EXPECT_EQ(RowText(w.screen, 22), c.row22);
    EXPECT_EQ(RowText(w.screen, 23), c.row23);
    // These eight cells show the node packet name, which stays blank unless the file was taken
    // over; nothing is used from a damaged file, even though its first values are readable.
    EXPECT_EQ(test_support::Cells(w.screen, 11, 41, 8), c.nodeField);
    EXPECT_EQ(s.edited.has_value(), c.nodeField != "        ");
  }
}

TEST(LeftOutScreen, NamesTheLinesAndHowManyMore) {
  for (const auto& [key, next] :
       {std::make_pair(keys::kF10, Next::kTagline), std::make_pair(keys::kEnter, Next::kTagline),
        std::make_pair(keys::kF1, Next::kSetup), std::make_pair(keys::kEsc, Next::kQuit)}) {
    BuilderWorld w;
    Toolkit t(w.platform);
    BuilderState s;
    s.lookedUpHostName = "HOST";
    s.leftOut.push_back(
        {{3, 77, "N", "", ""}, FieldName("LOCAL"), "", "the host conference is gone"});
    // With the line above this makes twelve. Rows 9 to 18 have room for ten, so row 18 shows node
    // 108 and two are left for the count in row 19.
    for (int i = 0; i < 11; ++i) {
      s.leftOut.push_back({{static_cast<int16_t>(100 + i), 4014, "N", "", ""},
                           "",
                           FieldName("jseng"),
                           "the node conference is gone"});
    }
    // The "x" means nothing to this screen: it must be read and passed over, and only the key
    // after it decides where to go next.
    w.Keys({"x", key});
    EXPECT_EQ(RunLeftOutScreen(t, s), next);
    EXPECT_EQ(w.keyboard.Pending(), 0u);
    EXPECT_EQ(RowText(w.screen, 5),
              "    These conference lines of HOST.CFG cannot be carried over to the");
    EXPECT_EQ(RowText(w.screen, 8), "    Node conference        Host conference      Why");
    EXPECT_EQ(RowText(w.screen, 9),
              "       3 LOCAL               77                 the host conference is gone");
    EXPECT_EQ(RowText(w.screen, 18),
              "     108                   4014 jseng           the node conference is gone");
    EXPECT_EQ(RowText(w.screen, 19), "  ... and 2 more.");
    EXPECT_EQ(RowText(w.screen, 20),
              "    The new HOST.CFG leaves them out; the old one is kept as HOST.BAK.");
  }
}

// A value from a file may be longer than its field: passing through the
// field keeps it whole, an edit keeps what the field shows.
TEST(SetupScreen, AValueLongerThanItsFieldStaysWholeUnlessEdited) {
  const std::string pack = "pkzip -m [FILE] " + std::string(30, 'x');  // 46 characters
  const std::string tagline(60, 't');
  using namespace keys;
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string pack;
    std::string tagline;
  };
  // The pack field shows 40 characters and the tagline field 50. Typing over the last cell
  // therefore gives the first 39 or 49 characters and a "y", and the hidden remainder is dropped.
  // Moving through a field without typing must not count as an edit.
  const Case cases[] = {
      {"left at once", {kF10, kF10}, pack, tagline},
      {"passed through", {kDown, kUp, kF10, kDown, kUp, kF10}, pack, tagline},
      {"edited on its last cell",
       {kEnd, "y", kF10, kEnd, "y", kF10},
       pack.substr(0, 39) + "y",
       tagline.substr(0, 49) + "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuilderWorld w;
    Toolkit t(w.platform);
    BuilderState s;
    s.setup = {pack, "PKUNZIP [FILE]", "NODE", "\\", "HOST", "\\"};
    s.defaultNodeTagline = tagline;
    // Each key list holds the same sequence twice, first for the setup screen and then for the
    // tagline screen, so its length must be even.
    size_t half = c.keys.size() / 2;
    for (size_t i = 0; i < half; ++i) w.keyboard.Type(c.keys[i]);
    EXPECT_EQ(RunSetupScreen(t, s), Next::kInspection);
    for (size_t i = half; i < c.keys.size(); ++i) w.keyboard.Type(c.keys[i]);
    EXPECT_EQ(RunTaglineScreen(t, s), Next::kExplanation);
    EXPECT_EQ(s.setup.packCommand, c.pack);
    EXPECT_EQ(s.defaultNodeTagline, c.tagline);
  }
}

}  // namespace
}  // namespace velk::builder
