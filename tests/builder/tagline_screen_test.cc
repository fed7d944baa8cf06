// The tagline and private-message screen.
#include "builder/tagline_screen.h"

#include <gtest/gtest.h>

#include "builder_world.h"

namespace velk::builder {
namespace {

using test_support::AttrAt;
using test_support::BuilderWorld;
using test_support::Cells;
using test_support::RowText;

// Runs the tagline screen on a scripted keyboard and checks what it draws, how keys move between
// its three fields, and what ends up in BuilderState. The two taglines and the private-message
// rule form a ring: Up from the first field reaches the rule, and Enter on the rule returns to the
// first. F10 leads on to the explanation, F1 back to the setup screen, and Esc quits. The screen
// needs neither StartUp nor the earlier screens, only a toolkit and a state.
TEST(TaglineScreen, Drawn) {
  BuilderWorld w;
  Toolkit t(w.platform);
  BuilderState s;
  s.defaultNodeTagline = "Node line";
  EXPECT_EQ(RunTaglineScreen(t, s), Next::kQuit);
  EXPECT_EQ(RowText(w.screen, 5), "    DEFAULT TAGLINES FOR MESSAGES");
  EXPECT_EQ(Cells(w.screen, 7, 10, 16), "Msgs from NODE: ");
  EXPECT_EQ(Cells(w.screen, 7, 26, 50), "Node line" + std::string(41, ' '));
  EXPECT_EQ(Cells(w.screen, 9, 10, 16), "Msgs from HOST: ");
  EXPECT_EQ(RowText(w.screen, 11), "    PRIVATE MESSAGE HANDLING");
  // These 64 cells run from column 10 to 73. The rule's field is the last three, 71 to 73, with
  // the letter in the middle one.
  EXPECT_EQ(Cells(w.screen, 13, 10, 64),
            "Y = Yes, allow   N = No, do not allow  C = convert to public  N ");
  EXPECT_EQ(RowText(w.screen, 16),
            "       Press <F10> to CONTINUE, <F1> for PREVIOUS Screen, <Esc> to quit");
  for (int row : {7, 9}) {
    EXPECT_EQ(AttrAt(w.screen, row, 25), kNormal);
    EXPECT_EQ(AttrAt(w.screen, row, 26), kField);
    EXPECT_EQ(AttrAt(w.screen, row, 75), kField);
    EXPECT_EQ(AttrAt(w.screen, row, 76), kNormal);
  }
  EXPECT_EQ(AttrAt(w.screen, 13, 70), kNormal);
  EXPECT_EQ(AttrAt(w.screen, 13, 71), kField);
  EXPECT_EQ(AttrAt(w.screen, 13, 73), kField);
  EXPECT_EQ(AttrAt(w.screen, 13, 74), kNormal);
  EXPECT_EQ(t.console().Row(), 24);  // Esc leaves the cursor on row 24
}

TEST(TaglineScreen, Keys) {
  using namespace keys;
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    Next next;
    std::string node, host, rule;
  };
  auto text = [](const std::string& t) {
    std::vector<std::string> k;
    for (char c : t) k.push_back(std::string(1, c));
    return k;
  };
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // In the walking case "a" goes into the node line, Down leads to the host line for "b", and
  // Enter to the rule, where Del clears the N before "y". The next Enter wraps round, so "c" is
  // appended to give "ac". In the 50-character case the cursor stays on the full field's last
  // cell, so "x" replaces the fiftieth "t".
  const Case cases[] = {
      {"typed and F10 at once", join({text("Hello"), {kF10}}), Next::kExplanation, "Hello", "",
       "N"},
      {"lower-case c becomes C", join({{kUp}, {kDel}, text("c"), {kEnter, kF10}}),
       Next::kExplanation, "", "", "C"},
      {"a deleted rule is N again", join({{kUp, kDel, kTab, kF10}}), Next::kExplanation, "", "",
       "N"},
      {"another letter is N again", join({{kUp, kDel}, text("x"), {kF10}}), Next::kExplanation, "",
       "", "N"},
      {"down and enter walk the fields",
       join({text("a"),
             {kDown},
             text("b"),
             {kEnter},
             {kDel},
             text("y"),
             {kEnter},
             text("c"),
             {kF10}}),
       Next::kExplanation, "ac", "b", "Y"},
      {"tab, pgup and pgdn stay in the field",
       join({text("a"), {kTab}, text("b"), {kPgUp}, text("c"), {kPgDn}, {kF10}}),
       Next::kExplanation, "abc", "", "N"},
      {"at most 50 characters", join({text(std::string(50, 't') + "x"), {kF10}}),
       Next::kExplanation, std::string(49, 't') + "x", "", "N"},
      {"trailing blanks dropped", join({text("ab  "), {kF10}}), Next::kExplanation, "ab", "", "N"},
      {"F1 drops the edit", join({text("kept"), {kEnter}, text("lost"), {kF1}}), Next::kSetup,
       "kept", "", "N"},
      {"Esc quits", join({text("lost"), {kEsc}}), Next::kQuit, "", "", "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh world and state, so the rule starts as N and no stored tagline
    // carries over.
    BuilderWorld w;
    Toolkit t(w.platform);
    BuilderState s;
    for (const std::string& k : c.keys) w.keyboard.Type(k);
    EXPECT_EQ(RunTaglineScreen(t, s), c.next);
    // An unread key would mean that the screen ended too early, for example on a Tab or PgUp that
    // should have kept the field.
    EXPECT_EQ(w.keyboard.Pending(), 0u);
    EXPECT_EQ(s.defaultNodeTagline, c.node);
    EXPECT_EQ(s.defaultHostTagline, c.host);
    EXPECT_EQ(s.defaultPrivateRule, c.rule);
  }
}

TEST(TaglineScreen, ShowsStoredValuesWhenEnteredAgain) {
  BuilderWorld w;
  Toolkit t(w.platform);
  BuilderState s;
  s.defaultNodeTagline = "Node";
  s.defaultHostTagline = "Host";
  s.defaultPrivateRule = "C";
  // F10 comes at once from the first field, so the host line and the rule are shown from the state
  // without being edited.
  w.keyboard.Type(keys::kF10);
  EXPECT_EQ(RunTaglineScreen(t, s), Next::kExplanation);
  EXPECT_EQ(Cells(w.screen, 7, 26, 4), "Node");
  EXPECT_EQ(Cells(w.screen, 9, 26, 4), "Host");
  EXPECT_EQ(Cells(w.screen, 13, 71, 3), " C ");
}

}  // namespace
}  // namespace velk::builder
