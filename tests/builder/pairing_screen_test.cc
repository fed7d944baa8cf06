// The explanation screen and the pairing screen: the box, the list rows,
// marks, pre-selection, paging, the typed search and the scrolling list
// window.
#include "builder/pairing_screen.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "builder_world.h"
#include "common/dos_text.h"

namespace velk::builder {
namespace {

using test_support::AttrAt;
using test_support::BuilderWorld;
using test_support::Cells;
using test_support::RowText;

using test_support::FieldName;

struct Pairing {
  BuilderWorld w;
  Toolkit t{w.platform};
  BuilderState s;

  // Node conferences numbered 1 up, host conferences numbered 100 up.
  Pairing(std::vector<std::string> nodeNames, std::vector<std::string> hostNames) {
    s.setup = {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "NODEPKT", "\\", "HOSTPKT", "\\"};
    s.nodeTable = NodeConferenceTable(nodeNames.size());
    for (size_t i = 0; i < nodeNames.size(); ++i) {
      s.nodeTable[i].number = static_cast<int16_t>(i + 1);
      s.nodeTable[i].name = FieldName(nodeNames[i]);
    }
    s.hostTable = HostConferenceTable(hostNames.size());
    for (size_t i = 0; i < hostNames.size(); ++i) {
      s.hostTable[i].number = static_cast<int16_t>(100 + i);
      s.hostTable[i].name = FieldName(hostNames[i]);
    }
  }
  Next Run(std::initializer_list<std::string> keys) {
    w.Keys(keys);
    return RunPairingScreen(t, s);
  }
  // The list row's node number cell and the highlight, for screen row `row`.
  std::string NumberAt(int row) {
    return std::string(common::TrimDos(Cells(w.screen, row, 16, 5)));
  }
  bool Highlighted(int row) { return AttrAt(w.screen, row, 13) == kField; }
};

TEST(ExplanationScreen, TextsAndKeys) {
  for (const auto& [key, next] :
       {std::make_pair(keys::kF10, Next::kPairing), std::make_pair(keys::kF1, Next::kTagline),
        std::make_pair(keys::kEsc, Next::kQuit)}) {
    Pairing p({"A"}, {"A"});
    p.w.Keys({" ", keys::kDown, key});
    EXPECT_EQ(RunExplanationScreen(p.t, p.s), next);
    EXPECT_EQ(p.w.keyboard.Pending(), 0u);
    EXPECT_EQ(RowText(p.w.screen, 6),
              "    the CONTROL.DAT file from your node packet, NODEPKT.QWK.");
    EXPECT_EQ(RowText(p.w.screen, 7), "");
    EXPECT_EQ(RowText(p.w.screen, 12), "    conference in the host packet, HOSTPKT.QWK.");
    EXPECT_EQ(RowText(p.w.screen, 14),
              "    If HOSTPKT.QWK includes a conference with the same name as the one");
    EXPECT_EQ(RowText(p.w.screen, 17), "    available host conferences by pressing PgUp and PgDn.");
    EXPECT_EQ(RowText(p.w.screen, 18), "");
    EXPECT_EQ(RowText(p.w.screen, 19),
              "    Typing the start of a host conference's number or name selects it.");
    EXPECT_EQ(RowText(p.w.screen, 20), "");
    EXPECT_EQ(RowText(p.w.screen, 21),
              "       Press <F10> to continue, <F1> for previous screen, <Esc> to quit.");
  }
}

TEST(PairingScreen, BoxAndFirstRows) {
  Pairing p({"GENERAL", "CHAT"}, {"GENERAL"});
  EXPECT_EQ(p.Run({keys::kF10}), Next::kConfirm);
  const platform::TextScreen& s = p.w.screen;
  auto c = [](int code, int n = 1) {
    return std::string(static_cast<size_t>(n), static_cast<char>(code));
  };
  EXPECT_EQ(RowText(s, 5), "   PRESS:  CURSOR UP/DOWN  to select NODE Conference");
  EXPECT_EQ(RowText(s, 6), "           SPACEBAR        to toggle highlighted conf for net");
  EXPECT_EQ(RowText(s, 7), "");
  EXPECT_EQ(RowText(s, 8), "");
  const std::string left(10, ' ');
  EXPECT_EQ(RowText(s, 9), left + c(201) + c(205, 26) + c(203) + c(205, 22) + c(187));
  // "NODEPKT (node)" is 14 long: from character 6; "HOSTPKT (host)" from 4.
  EXPECT_EQ(RowText(s, 10), left + c(186) + "     NODEPKT (node)       " + c(186) +
                                "   HOSTPKT (host)     " + c(186));
  EXPECT_EQ(RowText(s, 11), left + c(199) + c(196, 3) + c(194) + c(196, 6) + c(194) + c(196, 15) +
                                c(215) + c(196, 15) + c(194) + c(196, 6) + c(182));
  EXPECT_EQ(RowText(s, 12), left + c(186) + "Net" + c(179) + "Number" + c(179) + "     Name      " +
                                c(186) + "     Name      " + c(179) + "Number" + c(186));
  EXPECT_EQ(RowText(s, 13), left + c(199) + c(196, 3) + c(197) + c(196, 6) + c(197) + c(196, 15) +
                                c(215) + c(196, 15) + c(197) + c(196, 6) + c(182));
  const std::string empty = left + c(186) + "   " + c(179) + "      " + c(179) +
                            std::string(15, ' ') + c(186) + std::string(15, ' ') + c(179) +
                            "      " + c(186);
  for (int row = 16; row <= 22; ++row) EXPECT_EQ(RowText(s, row), empty) << row;
  EXPECT_EQ(RowText(s, 23), left + c(200) + c(205, 3) + c(207) + c(205, 6) + c(207) + c(205, 15) +
                                c(202) + c(205, 15) + c(207) + c(205, 6) + c(188));
  EXPECT_EQ(RowText(s, 25), left + "PRESS <F10> FOR NEXT SCREEN, <F1> FOR PREVIOUS SCREEN");
  EXPECT_EQ(Cells(s, 14, 11, 51), c(186) + "   " + c(179) + "    1 " + c(179) + " GENERAL       " +
                                      c(186) + " " + std::string(13, '\0') + " " + c(179) +
                                      "      " + c(186));
  EXPECT_TRUE(p.Highlighted(14));
  EXPECT_EQ(AttrAt(s, 14, 12), kField);
  EXPECT_EQ(AttrAt(s, 14, 60), kField);
  EXPECT_EQ(AttrAt(s, 14, 61), kNormal);
  EXPECT_FALSE(p.Highlighted(15));
  EXPECT_EQ(p.NumberAt(15), "2");
  EXPECT_FALSE(s.CursorVisible());
}

TEST(PairingScreen, MarkPreSelectsByNameCaseBlind) {
  Pairing p({"General"}, {"MAIN", "GENERAL", "general"});
  EXPECT_EQ(p.Run({keys::kSpace, keys::kF10}), Next::kConfirm);
  const NodeConference& e = p.s.nodeTable[0];
  EXPECT_EQ(e.netMark, kNetMark);
  EXPECT_EQ(e.hostNumber, 101);  // the lower of the two equal names
  EXPECT_EQ(e.hostName, FieldName("GENERAL"));
  EXPECT_EQ(e.hostPosition, 1);
  EXPECT_EQ(Cells(p.w.screen, 14, 12, 49),
            std::string(" \xfb \xb3") + "    1 \xb3 General       \xba GENERAL       \xb3  101 ");
  EXPECT_EQ(RowText(p.w.screen, 7), "           PGUP/PGDN       to select HOST Conference");
}

TEST(PairingScreen, UnpairedMarksDoNotOutliveTheHighlight) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    Next next;
    std::string marks;  // '*' for each marked entry
  };
  using namespace keys;
  const Case cases[] = {
      {"moving away", {kSpace, kDown, kF10}, Next::kConfirm, "  "},
      {"F10", {kSpace, kF10}, Next::kConfirm, "  "},
      {"Esc acts as F10", {kSpace, kEsc}, Next::kConfirm, "  "},
      {"F1", {kSpace, kF1}, Next::kTagline, "  "},
      {"a paged pair stays", {kSpace, kPgDn, kDown, kF10}, Next::kConfirm, "* "},
      {"space again unmarks", {kSpace, kPgDn, kSpace, kF10}, Next::kConfirm, "  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pairing p({"LOCAL", "OTHER"}, {"HOSTA", "HOSTB"});
    for (const std::string& k : c.keys) p.w.keyboard.Type(k);
    EXPECT_EQ(RunPairingScreen(p.t, p.s), c.next);
    std::string marks;
    for (const NodeConference& e : p.s.nodeTable) marks += e.netMark == kNetMark ? '*' : ' ';
    EXPECT_EQ(marks, c.marks);
  }
}

TEST(PairingScreen, Paging) {
  using namespace keys;
  struct Case {
    const char* what;
    std::vector<std::string> hosts;
    std::vector<std::string> keys;
    int16_t hostNumber;
    int16_t hostPosition;
    const char* node = "LOCAL";
  };
  const Case cases[] = {
      {"first PgDn of a fresh entry selects position 1", {"A", "B", "C"}, {kSpace, kPgDn}, 101, 1},
      {"the pre-selection is the same name, not a longer one",
       {"GENERAL CHAT", "GENERAL"},
       {kSpace},
       101,
       1,
       "GENERAL"},
      {"nor a shorter one", {"GENERAL", "GENERAL CHAT"}, {kSpace}, 101, 1, "GENERAL CHAT"},
      {"first PgUp selects the last", {"A", "B", "C"}, {kSpace, kPgUp}, 102, 2},
      {"PgDn wraps to 0", {"A", "B", "C"}, {kSpace, kPgDn, kPgDn, kPgDn}, 100, 0},
      {"PgUp wraps to the last", {"A", "B", "C"}, {kSpace, kPgUp, kPgUp, kPgUp, kPgUp}, 102, 2},
      {"one host conference is always the one", {"A"}, {kSpace, kPgDn, kPgUp, kPgDn}, 100, 0},
      {"PgDn goes on from the pre-selection", {"A", "LOCAL", "C"}, {kSpace, kPgDn}, 102, 2},
      {"unmarked entries do not page", {"A", "B", "C"}, {kPgDn, kPgUp}, -1, 0},
      {"re-marking without a match keeps the last position",
       {"A", "B", "C"},
       {kSpace, kPgDn, kPgDn, kSpace, kSpace, kPgDn},
       100,
       0},
      {"no host conference at all", {}, {kSpace, kPgDn, kPgUp}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pairing p({c.node}, c.hosts);
    for (const std::string& k : c.keys) p.w.keyboard.Type(k);
    p.w.keyboard.Type(kF1);  // leave without the F10 clean-up of unpaired marks
    EXPECT_EQ(RunPairingScreen(p.t, p.s), Next::kTagline);
    EXPECT_EQ(p.s.nodeTable[0].hostNumber, c.hostNumber);
    EXPECT_EQ(p.s.nodeTable[0].hostPosition, c.hostPosition);
    if (c.hostNumber >= 0) {
      EXPECT_EQ(p.s.nodeTable[0].hostName, FieldName(c.hosts[static_cast<size_t>(c.hostPosition)]));
    }
  }
  Pairing p({"LOCAL"}, {"A"});
  p.Run({kPgDn, kF10});
  EXPECT_EQ(RowText(p.w.screen, 7), "");  // 41 blanks for an unmarked entry
  EXPECT_EQ(Cells(p.w.screen, 7, 12, 41), std::string(41, ' '));
}

TEST(PairingScreen, ScrollsTheNineRowWindow) {
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) names.push_back("CONF" + std::to_string(i));
  Pairing p(names, {"X"});
  using namespace keys;
  for (int i = 0; i < 8; ++i) p.w.keyboard.Type(kDown);
  p.w.keyboard.Type(kSpace);  // marks position 8 (unpaired): its mark goes with the highlight
  p.w.keyboard.Type(kDown);   // scrolls
  p.w.keyboard.Type(kF1);
  EXPECT_EQ(RunPairingScreen(p.t, p.s), Next::kTagline);
  EXPECT_EQ(p.NumberAt(14), "2");
  EXPECT_EQ(p.NumberAt(21), "9");
  EXPECT_EQ(Cells(p.w.screen, 21, 13, 1), " ");  // the unpaired mark was removed and redrawn
  EXPECT_EQ(p.NumberAt(22), "10");
  EXPECT_TRUE(p.Highlighted(22));
  EXPECT_FALSE(p.Highlighted(21));

  // Down on the last position does nothing; Up from row 14 scrolls back.
  Pairing q(names, {"X"});
  for (int i = 0; i < 15; ++i) q.w.keyboard.Type(kDown);
  for (int i = 0; i < 8; ++i) q.w.keyboard.Type(kUp);
  q.w.keyboard.Type(kF1);
  EXPECT_EQ(RunPairingScreen(q.t, q.s), Next::kTagline);
  EXPECT_EQ(q.NumberAt(14), "4");  // highlight on position 3 at row 14
  EXPECT_TRUE(q.Highlighted(14));
  Pairing r(names, {"X"});
  for (int i = 0; i < 11; ++i) r.w.keyboard.Type(kDown);
  for (int i = 0; i < 11; ++i) r.w.keyboard.Type(kUp);
  r.w.keyboard.Type(kUp);  // on position 0: nothing
  r.w.keyboard.Type(kF1);
  EXPECT_EQ(RunPairingScreen(r.t, r.s), Next::kTagline);
  for (int row = 14; row <= 22; ++row) EXPECT_EQ(r.NumberAt(row), std::to_string(row - 13)) << row;
  EXPECT_TRUE(r.Highlighted(14));
}

TEST(PairingScreen, FewConferencesFillFewRows) {
  Pairing p({"A", "B", "C"}, {"A"});
  p.Run({keys::kDown, keys::kDown, keys::kDown, keys::kDown, keys::kF10});
  EXPECT_EQ(p.NumberAt(16), "3");
  EXPECT_TRUE(p.Highlighted(16));
  EXPECT_EQ(p.NumberAt(17), "");
}

TEST(PairingScreen, ReturnKeepsPairsAndStartsAtTheTop) {
  Pairing p({"A", "B", "C"}, {"B"});
  p.Run({keys::kDown, keys::kSpace, keys::kDown, keys::kF10});
  EXPECT_EQ(p.s.nodeTable[1].hostNumber, 100);
  p.w.keyboard.Type(keys::kF10);
  EXPECT_EQ(RunPairingScreen(p.t, p.s), Next::kConfirm);
  EXPECT_TRUE(p.Highlighted(14));
  EXPECT_FALSE(p.Highlighted(15));
  EXPECT_EQ(Cells(p.w.screen, 15, 13, 1), "\xfb");
  EXPECT_EQ(p.s.nodeTable[1].netMark, kNetMark);
}

TEST(PairingScreen, EmptyNodeTable) {
  Pairing p({}, {});
  EXPECT_EQ(p.Run({keys::kDown, keys::kUp, keys::kSpace, keys::kPgDn, keys::kF10}), Next::kConfirm);
  EXPECT_EQ(Cells(p.w.screen, 14, 12, 49), "   \xb3      \xb3" + std::string(15, ' ') + "\xba" +
                                               std::string(15, ' ') + "\xb3      ");
}

// A host table shaped like a real hub's: numbers from 2001 up, not all in
// order, mixed case, names sharing their start, names beginning with digits.
const std::vector<std::pair<int16_t, std::string>> kHub = {
    {0, "E-mail"},      {1001, "Notices"},    {1002, "General"},    {2001, "DOVE-Net"},
    {2002, "Ads"},      {2003, "Entertain"},  {2006, "Programm'n"}, {2020, "DOVE-RELIG"},
    {2030, "SYNCANNO"}, {2007, "Synchronet"}, {2012, "Sync-JS"},    {2014, "Sync Prog"},
    {3003, "2000"},     {3004, "4DOS"},       {3035, "CHAT"},       {3036, "CHATTER"},
    {3109, "LINUX"},    {3110, "LINUX BBS"},  {4004, "lord"},       {4010, "os.linux"},
};

// The pairing screen over the hub's conferences, keys typed as the script
// says: a string of one byte per key, or a key string of its own.
struct HubPairing : Pairing {
  explicit HubPairing(std::vector<std::string> nodeNames = {"LOCAL", "OTHER"})
      : Pairing(nodeNames, {}) {
    // The hub's mail, conference 0, may be chosen only under another rule than N.
    s.defaultPrivateRule = "Y";
    for (const auto& [number, name] : kHub)
      s.hostTable.push_back({number, FieldName(name), '\x01'});
  }
  // Leaves with F1, which draws nothing more: the screen shows the last key.
  void RunThenLeave(const std::vector<std::string>& script) {
    for (const std::string& k : script) {
      if (k.size() > 1 && k[0] != '\0') {
        w.keyboard.TypeText(k);
      } else {
        w.keyboard.Type(k);
      }
    }
    w.keyboard.Type(keys::kF1);
    EXPECT_EQ(RunPairingScreen(t, s), Next::kTagline);
  }
  const NodeConference& First() const { return s.nodeTable[0]; }
  // Row 8's 41 cells from column 12, where the typed text shows.
  std::string SearchRow() { return Cells(w.screen, 8, 12, 41); }
};

// What the search row shows for a typed text, found or not; "" gives the
// blank row.
std::string Searched(const std::string& text, bool found = true) {
  if (text.empty()) return std::string(41, ' ');
  return "SEARCH          " + FieldName(text) + (found ? std::string(11, ' ') : "  NOT FOUND") +
         " ";
}

TEST(PairingScreen, TypedSearchByNumberOrName) {
  struct Case {
    std::string typed;
    int16_t hostNumber;  // -1: still unpaired
    bool found;
  };
  const Case cases[] = {
      // Digits alone: by the start of the number, in table order.
      {"2", 2001, true},
      {"20", 2001, true},
      {"2007", 2007, true},  // stands after 2030 in the table
      {"203", 2030, true},
      {"3", 3003, true},
      {"0", 0, true},
      {"10", 1001, true},
      {"1002", 1002, true},
      // No number starts so: by the name.
      {"2000", 3003, true},
      // Anything else: by the start of the name, case-blind.
      {"4d", 3004, true},
      {"d", 2001, true},
      {"dove-r", 2020, true},
      {"sync", 2030, true},
      {"Sync-", 2012, true},
      {"SYNCH", 2007, true},
      {"chat", 3035, true},
      {"chatt", 3036, true},
      {"LOR", 4004, true},
      {"os.", 4010, true},
      {"programm'", 2006, true},
      {"e-", 0, true},
      // Nothing fits: the selection stays as the text before chose it.
      {"20a", 2001, false},
      {"2007x", 2007, false},
      {"DOVE-RELIGX", 2020, false},
      {"x", -1, false},
      {"9", -1, false},
      {"xyz", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    HubPairing p;
    p.RunThenLeave({keys::kSpace, c.typed});
    EXPECT_EQ(p.First().hostNumber, c.hostNumber);
    if (c.hostNumber >= 0) {
      EXPECT_EQ(p.First().netMark, kNetMark);
      const auto hub = std::find_if(kHub.begin(), kHub.end(),
                                    [&](const auto& h) { return h.first == c.hostNumber; });
      EXPECT_EQ(p.First().hostPosition, hub - kHub.begin());
      EXPECT_EQ(p.First().hostName, FieldName(hub->second));
    }
    EXPECT_EQ(p.SearchRow(), Searched(c.typed, c.found));
  }

  HubPairing p;
  p.RunThenLeave({keys::kSpace, "20a"});
  EXPECT_EQ(RowText(p.w.screen, 8), "           SEARCH          20a            NOT FOUND");
  EXPECT_EQ(AttrAt(p.w.screen, 8, 12), kNormal);
  EXPECT_EQ(Cells(p.w.screen, 14, 40, 21), FieldName("DOVE-Net") + " \xb3 2001 ");
  EXPECT_EQ(RowText(p.w.screen, 7), "           PGUP/PGDN       to select HOST Conference");
}

TEST(PairingScreen, BackspaceTakesTheLastCharacterBack) {
  using namespace keys;
  struct Case {
    const char* what;
    std::vector<std::string> nodeNames;
    std::vector<std::string> script;
    int16_t hostNumber;
    int16_t hostPosition;
    std::string row;  // what the search row shows after the label, "" for a blank row
  };
  const Case cases[] = {
      {"back to a text that fits", {"LOCAL"}, {kSpace, "20a", kBackspace}, 2001, 3, "20"},
      {"narrowed again", {"LOCAL"}, {kSpace, "2007", kBackspace}, 2001, 3, "200"},
      {"twice", {"LOCAL"}, {kSpace, "sync-", kBackspace, kBackspace}, 2030, 8, "syn"},
      {"still nothing fits", {"LOCAL"}, {kSpace, "xy", kBackspace}, -1, 0, "x"},
      {"all of it: unpaired again", {"LOCAL"}, {kSpace, "x", kBackspace}, -1, 0, ""},
      {"all of it: the pre-selection again",
       {"CHAT"},
       {kSpace, "li", kBackspace, kBackspace},
       3035,
       14,
       ""},
      {"nothing typed", {"CHAT"}, {kSpace, kBackspace}, 3035, 14, ""},
      {"after paging: from the paged one",
       {"LOCAL"},
       {kSpace, kEnd, "x", kBackspace},
       4010,
       19,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubPairing p(c.nodeNames);
    p.RunThenLeave(c.script);
    EXPECT_EQ(p.First().hostNumber, c.hostNumber);
    EXPECT_EQ(p.First().hostPosition, c.hostPosition);
    EXPECT_EQ(p.SearchRow(), Searched(c.row, c.hostNumber >= 0 || c.row.empty()));
  }

  // The text holds as many characters as a name; more are refused with a beep.
  HubPairing p;
  p.RunThenLeave({kSpace, "abcdefghijklmnop", kBackspace});
  EXPECT_EQ(p.w.painter.beeps, 3);
  EXPECT_EQ(p.SearchRow(), Searched("abcdefghijkl", false));
}

// Names with blanks, in the order of a real hub's list: the text before
// the blank picks another conference first.
TEST(PairingScreen, SpacebarTypesABlankInAStartedSearch) {
  using namespace keys;
  struct Case {
    std::vector<std::string> script;
    int16_t hostNumber;  // -1: still unpaired
    std::string row;     // the search text shown
    bool found;
  };
  const Case cases[] = {
      {{kSpace, "bbs"}, 3022, "bbs", true},
      {{kSpace, "bbs "}, 3024, "bbs ", true},
      {{kSpace, "bbs d"}, 3026, "bbs d", true},
      {{kSpace, "c p"}, 3046, "c p", true},
      {{kSpace, "sync "}, 2014, "sync ", true},
      {{kSpace, "bbs  "}, 3024, "bbs  ", false},                       // two blanks fit no name
      {{kSpace, "bbs d", kBackspace, kBackspace}, 3022, "bbs", true},  // the blank taken back
      {{kSpace, "x "}, -1, "x ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Pairing p({"LOCAL"}, {});
    for (const auto& [number, name] :
         std::vector<std::pair<int16_t, std::string>>{{2014, "Sync Prog"},
                                                      {3022, "BBSDOOR DI"},
                                                      {3024, "BBS ADS"},
                                                      {3026, "BBS DOORS"},
                                                      {3045, "C ECHO"},
                                                      {3046, "C PLUSPLUS"}}) {
      p.s.hostTable.push_back({number, FieldName(name), '\x01'});
    }
    for (const std::string& k : c.script) {
      if (k.size() > 1 && k[0] != '\0') {
        p.w.keyboard.TypeText(k);
      } else {
        p.w.keyboard.Type(k);
      }
    }
    EXPECT_EQ(p.Run({kF1}), Next::kTagline);
    const NodeConference& e = p.s.nodeTable[0];
    // The blank never unmarks; F1 drops a mark left without a pair.
    EXPECT_EQ(e.netMark, c.hostNumber >= 0 ? kNetMark : ' ');
    EXPECT_EQ(e.hostNumber, c.hostNumber);
    EXPECT_EQ(Cells(p.w.screen, 8, 12, 41), Searched(c.row, c.found));
  }

  // Without a text the spacebar marks and unmarks, as ever.
  HubPairing p;
  p.RunThenLeave({kSpace, kSpace});
  EXPECT_EQ(p.First().netMark, ' ');
}

TEST(PairingScreen, TheSearchIsToldBelowTheBox) {
  Pairing p({"A"}, {"A"});
  p.Run({keys::kF10});
  EXPECT_EQ(RowText(p.w.screen, 24), "          TYPE A NAME OR NUMBER TO FIND THE HOST CONFERENCE");
}

TEST(PairingScreen, HomeAndEndSelectTheFirstAndTheLast) {
  using namespace keys;
  struct Case {
    const char* what;
    std::vector<std::string> script;
    int16_t hostNumber;
  };
  const Case cases[] = {
      {"Home", {kSpace, kHome}, 0},
      {"End", {kSpace, kEnd}, 4010},
      {"PgDn after End wraps to the first", {kSpace, kEnd, kPgDn}, 0},
      {"PgUp after Home wraps to the last", {kSpace, kHome, kPgUp}, 4010},
      {"PgDn goes on from a typed choice", {kSpace, "2007", kPgDn}, 2012},
      {"PgUp goes back from a typed choice", {kSpace, "lord", kPgUp}, 3110},
      {"an unmarked entry stays unpaired", {kHome, kEnd}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubPairing p;
    p.RunThenLeave(c.script);
    EXPECT_EQ(p.First().hostNumber, c.hostNumber);
  }

  Pairing empty({"LOCAL"}, {});
  EXPECT_EQ(empty.Run({kSpace, kHome, kEnd, "x", kF1}), Next::kTagline);
  EXPECT_EQ(empty.s.nodeTable[0].hostNumber, -1);
  EXPECT_EQ(Cells(empty.w.screen, 8, 12, 41), Searched("x", false));
}

TEST(PairingScreen, TypedTextClearsWhenTheChoiceMovesOn) {
  using namespace keys;
  struct Case {
    const char* what;
    std::vector<std::string> script;
    bool cleared;
  };
  const Case cases[] = {
      {"Down to another conference", {kSpace, "20", kDown}, true},
      {"Down then Up again", {kSpace, "20", kDown, kUp}, true},
      {"PgDn", {kSpace, "20", kPgDn}, true},
      {"PgUp", {kSpace, "20", kPgUp}, true},
      {"Home", {kSpace, "20", kHome}, true},
      {"End", {kSpace, "20", kEnd}, true},
      {"Up on the first conference does not move", {kSpace, "20", kUp}, false},
      {"keys that do nothing",
       {kSpace, "20", kEnter, kTab, kLeft, kRight, kIns, kDel, std::string{'\0', 60}, kCtrlEnd},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubPairing p;
    p.RunThenLeave(c.script);
    EXPECT_EQ(p.SearchRow(), Searched(c.cleared ? "" : "20"));
  }

  // Cleared is gone, not only hidden: the next character starts a new text.
  HubPairing p;
  p.RunThenLeave({kSpace, "20", kPgDn, "c"});
  EXPECT_EQ(p.First().hostNumber, 3035);
  EXPECT_EQ(p.SearchRow(), Searched("c"));
  // The conference left keeps what the text chose.
  HubPairing q;
  q.RunThenLeave({kSpace, "2007", kDown});
  EXPECT_EQ(q.First().netMark, kNetMark);
  EXPECT_EQ(q.First().hostNumber, 2007);
}

TEST(PairingScreen, TheKeysOfTheTableKeepTheirEffectWhileTyping) {
  using namespace keys;
  // Printable keys on an unmarked conference do nothing at all.
  HubPairing unmarked;
  unmarked.RunThenLeave({"2007", kBackspace, "a"});
  EXPECT_EQ(unmarked.First().netMark, ' ');
  EXPECT_EQ(unmarked.First().hostNumber, -1);
  EXPECT_EQ(unmarked.SearchRow(), Searched(""));
  EXPECT_EQ(RowText(unmarked.w.screen, 7), "");

  // With a text typed, Spacebar types a blank (see SpacebarTypesABlank);
  // with none, it unmarks; Down moves, Esc and F10 go on to the confirm
  // screen (Esc is never text), F1 goes back.
  HubPairing space;
  space.RunThenLeave({kSpace, "20", kBackspace, kBackspace, kPgDn, kPgDn, kPgDn, kSpace});
  EXPECT_EQ(space.First().netMark, ' ');
  EXPECT_EQ(space.First().hostNumber, -1);
  EXPECT_EQ(space.First().hostPosition, 3);  // kept, as when unmarked after PgDn

  HubPairing down;
  down.RunThenLeave({kSpace, "x", kDown, kSpace, "ch"});
  EXPECT_EQ(down.First().netMark, ' ');  // its mark was unpaired when the highlight left
  EXPECT_EQ(down.s.nodeTable[1].hostNumber, 3035);
  EXPECT_TRUE(down.Highlighted(15));

  for (const std::string& leave : {kEsc, kF10}) {
    HubPairing p;
    p.w.Keys({kSpace, "2", "0", "0", "7", leave, "x"});
    EXPECT_EQ(RunPairingScreen(p.t, p.s), Next::kConfirm);
    EXPECT_EQ(p.w.keyboard.Pending(), 1u);
    EXPECT_EQ(p.First().hostNumber, 2007);
  }
  HubPairing f1;
  f1.w.Keys({kSpace, "x", kF1});
  EXPECT_EQ(RunPairingScreen(f1.t, f1.s), Next::kTagline);
  EXPECT_EQ(f1.First().netMark, ' ');  // F1 still drops an unpaired mark
}

}  // namespace
}  // namespace velk::builder

namespace velk::builder {
namespace {

// Conference 0 on either side is mail, all of it private: a key that would
// pair it under rule N (the default one, or a kept line's) is refused with
// the reason on row 24, and leaving is refused while such a pair is marked.
TEST(PairingScreen, ConferenceZeroUnderRuleNIsRefused) {
  using namespace keys;
  struct Case {
    const char* what;
    int16_t node;
    std::vector<std::string> hosts;  // numbered 0 up
    std::string defaultRule;
    std::optional<KeptLine> kept;
    std::vector<std::string> keys;
    int16_t hostNumber;  // what the entry holds after the keys; -1 unpaired
  };
  const KeptLine keptN{"N", "", ""};
  const KeptLine keptY{"Y", "", ""};
  for (const Case& c : {
           Case{"node 0 pre-selects host 0 under N", 0, {"E-MAIL"}, "N", {}, {kSpace}, -1},
           Case{"node 0 under rule C", 0, {"E-MAIL"}, "C", {}, {kSpace}, 0},
           Case{"node 0 with another host conference under N",
                0,
                {"A", "B"},
                "N",
                {},
                {kSpace, kPgDn},
                -1},
           Case{"node 5 with host 1 under N", 5, {"A", "B"}, "N", {}, {kSpace, kPgDn}, 1},
           Case{"paging onto host 0 under n", 5, {"A", "B"}, "n", {}, {kSpace, kPgDn, kPgDn}, 1},
           Case{"typing host 0 under N", 5, {"A", "B"}, "N", {}, {kSpace, "0"}, -1},
           Case{"a kept line's rule N", 0, {"E-MAIL"}, "Y", keptN, {kSpace}, -1},
           Case{"a kept line's rule Y", 0, {"E-MAIL"}, "N", keptY, {kSpace}, 0},
       }) {
    SCOPED_TRACE(c.what);
    Pairing p({"E-MAIL"}, {});
    p.s.nodeTable[0].number = c.node;
    p.s.nodeTable[0].keptLine = c.kept;
    for (size_t i = 0; i < c.hosts.size(); ++i) {
      p.s.hostTable.push_back({static_cast<int16_t>(i), FieldName(c.hosts[i]), '\x01'});
    }
    p.s.defaultPrivateRule = c.defaultRule;
    std::vector<std::string> keys = c.keys;
    keys.push_back(kF1);
    for (const std::string& k : keys) p.w.keyboard.Type(k);
    EXPECT_EQ(RunPairingScreen(p.t, p.s), Next::kTagline);
    EXPECT_EQ(p.s.nodeTable[0].hostNumber, c.hostNumber);
  }

  // The reason shows until the next key that is not refused; with the
  // pair of a kept line marked from the start, F10 stays on the screen.
  NodeConferenceTable table(1);
  HostConferenceTable hosts(1);
  table[0].number = 0;
  table[0].netMark = kNetMark;
  table[0].hostNumber = 0;
  table[0].keptLine = keptN;
  hosts[0].number = 0;
  PairingScreen screen(table, hosts, "Y");
  EXPECT_EQ(screen.Handle(keys::kF10), Next::kPairing);
  EXPECT_TRUE(screen.refusedMail());
  EXPECT_EQ(screen.Handle(keys::kSpace), Next::kPairing);  // unmarked
  EXPECT_FALSE(screen.refusedMail());
  EXPECT_EQ(screen.Handle(keys::kF10), Next::kConfirm);

  Pairing p({"E-MAIL"}, {});
  p.s.nodeTable[0].number = 0;
  p.s.hostTable.push_back({0, FieldName("E-MAIL"), '\x01'});
  for (const std::string& k : {kSpace, kF1}) p.w.keyboard.Type(k);
  EXPECT_EQ(RunPairingScreen(p.t, p.s), Next::kTagline);
  EXPECT_EQ(RowText(p.w.screen, 24),
            std::string(10, ' ') + "CONFERENCE 0 IS MAIL, PRIVATE BY NATURE: NOT WITH RULE N");
  EXPECT_EQ(p.s.nodeTable[0].netMark, ' ');
}

}  // namespace
}  // namespace velk::builder
