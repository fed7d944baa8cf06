// The explanation screen and the pairing screen: the box, the list rows,
// marks, pre-selection, paging and the scrolling list window.
#include "builder/pairing_screen.h"

#include <gtest/gtest.h>

#include "builder_world.h"
#include "common/dos_text.h"

namespace velk::builder {
namespace {

using testing::AttrAt;
using testing::BuilderWorld;
using testing::Cells;
using testing::RowText;

std::string N(const std::string& name) { return common::FitField(name, kNameWidth); }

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
      s.nodeTable[i].name = N(nodeNames[i]);
    }
    s.hostTable = HostConferenceTable(hostNames.size());
    for (size_t i = 0; i < hostNames.size(); ++i) {
      s.hostTable[i].number = static_cast<int16_t>(100 + i);
      s.hostTable[i].name = N(hostNames[i]);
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
  EXPECT_EQ(e.hostName, N("GENERAL"));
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
  };
  const Case cases[] = {
      {"first PgDn of a fresh entry selects position 1", {"A", "B", "C"}, {kSpace, kPgDn}, 101, 1},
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
    Pairing p({"LOCAL"}, c.hosts);
    for (const std::string& k : c.keys) p.w.keyboard.Type(k);
    p.w.keyboard.Type(kF1);  // leave without the F10 clean-up of unpaired marks
    EXPECT_EQ(RunPairingScreen(p.t, p.s), Next::kTagline);
    EXPECT_EQ(p.s.nodeTable[0].hostNumber, c.hostNumber);
    EXPECT_EQ(p.s.nodeTable[0].hostPosition, c.hostPosition);
    if (c.hostNumber >= 0) {
      EXPECT_EQ(p.s.nodeTable[0].hostName, N(c.hosts[static_cast<size_t>(c.hostPosition)]));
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

}  // namespace
}  // namespace velk::builder
