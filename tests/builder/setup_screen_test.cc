// The intro and setup screens: texts, fields and the keys between them.
#include "builder/setup_screen.h"

#include <gtest/gtest.h>

#include "builder_world.h"

namespace velk::builder {
namespace {

using test_support::AttrAt;
using test_support::BuilderWorld;
using test_support::Cells;
using test_support::RowText;

// Runs the intro and setup screens on a scripted world and checks the step they return, the cells
// and colours they draw, and the values they store in BuilderState. The keys are queued before a
// screen is called, because each screen runs to its end inside that one call. A keyboard that has
// run out gives Esc, so a run without a closing key ends in kQuit. The toolkit is built on the
// world's platform, so the world has to be declared before it. Rows and columns count from 1.
struct SetupRun {
  BuilderWorld w;
  Toolkit t{w.platform};
  BuilderState state;
  Next next = Next::kQuit;

  // Starts up, passes the intro with a key, then runs the setup screen.
  void Run(std::initializer_list<std::string> keys) {
    t.StartUp();
    w.keyboard.TypeText("x");
    // These follow the "x" in the queue: the intro takes that one key, and the setup screen gets
    // all of the test's own.
    w.Keys(keys);
    EXPECT_EQ(RunIntroScreen(t, state), Next::kSetup);
    next = RunSetupScreen(t, state);
  }
};

// Esc leaves what was drawn on the screen, so the texts can be read after the call returns.
TEST(IntroScreen, TextsAndEsc) {
  BuilderWorld w;
  Toolkit t(w.platform);
  t.StartUp();
  BuilderState state;
  EXPECT_EQ(RunIntroScreen(t, state), Next::kQuit);  // the keyboard gives Esc
  EXPECT_EQ(RowText(w.screen, 5),
            "       VELKCFG will help you create the configuration file(s) needed");
  EXPECT_EQ(RowText(w.screen, 10),
            "           1) Archive program(s) for packing/unpacking the QWK and REP");
  EXPECT_EQ(RowText(w.screen, 17), "              it will be found when using VELK.");
  EXPECT_EQ(RowText(w.screen, 21), "       or press any other key to proceed ...");
  EXPECT_EQ(state.setup.packCommand, "");  // the defaults come with the key that goes on
}

// F10 in the first field goes on to the inspection even though both packet names are still empty;
// this screen holds back an empty name only when a field is left by a move.
TEST(SetupScreen, DrawnWithDefaultsAndLeftWithF10) {
  SetupRun r;
  r.Run({keys::kF10});
  EXPECT_EQ(r.next, Next::kInspection);
  const platform::TextScreen& s = r.w.screen;
  EXPECT_EQ(RowText(s, 5), "    PACKING command, using [FILE] for archive file name:");
  // The label fills columns 5 to 32, so the 40-cell field starts at 33 and ends at 72.
  EXPECT_EQ(Cells(s, 6, 5, 28), "(Example: PKZIP [FILE]) :   ");
  EXPECT_EQ(Cells(s, 6, 33, 40), "PKZIP -m [FILE]" + std::string(25, ' '));
  EXPECT_EQ(Cells(s, 9, 5, 28), "(Example: PKUNZIP [FILE]) : ");
  EXPECT_EQ(Cells(s, 9, 33, 40), "PKUNZIP [FILE]" + std::string(26, ' '));
  EXPECT_EQ(Cells(s, 11, 5, 36), "Base packet name for node QWK file: ");
  EXPECT_EQ(Cells(s, 13, 5, 24), "Path for node QWK file: ");
  EXPECT_EQ(Cells(s, 15, 5, 36), "Base packet name for host QWK file: ");
  EXPECT_EQ(Cells(s, 17, 5, 24), "Path for host QWK file: ");
  EXPECT_EQ(RowText(s, 20), "              Press <F10> to CONTINUE, <Esc> to QUIT.");
  struct Field {
    int row, first, last;
  };
  // The cells just outside each field must be kNormal, so a field drawn one cell too wide or too
  // narrow fails here. Commands and paths have 40 cells, packet names 8.
  for (const Field& f : {Field{6, 33, 72}, Field{9, 33, 72}, Field{11, 41, 48}, Field{13, 29, 68},
                         Field{15, 41, 48}, Field{17, 29, 68}}) {
    SCOPED_TRACE(f.row);
    EXPECT_EQ(AttrAt(s, f.row, f.first - 1), kNormal);
    EXPECT_EQ(AttrAt(s, f.row, f.first), kField);
    EXPECT_EQ(AttrAt(s, f.row, f.last), kField);
    EXPECT_EQ(AttrAt(s, f.row, f.last + 1), kNormal);
  }
  EXPECT_EQ(r.state.setup.packCommand, "PKZIP -m [FILE]");
  EXPECT_EQ(r.state.setup.unpackCommand, "PKUNZIP [FILE]");
  EXPECT_EQ(r.state.setup.nodePacketName, "");
  // Still empty, without a backslash, because the cursor never entered this field; leaving it
  // empty by Enter or an arrow stores "\".
  EXPECT_EQ(r.state.setup.hostPath, "");
  EXPECT_EQ(r.state.defaultPrivateRule, "N");
}

TEST(SetupScreen, StoredFormsAndFieldMoves) {
  using namespace keys;
  // Ctrl-End deletes from the cursor on, and a field opens with the cursor behind its text, so
  // Home has to come first to empty it.
  const std::string clear[] = {kHome, kCtrlEnd};
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // F10 is added
    SetupValues want;
  };
  auto typed = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // Splits a text into one key for each character, since the keyboard takes a single key per
  // string.
  auto text = [](const std::string& t) {
    std::vector<std::string> k;
    for (char c : t) k.push_back(std::string(1, c));
    return k;
  };
  const std::vector<std::string> wipe(std::begin(clear), std::end(clear));
  // The third case in steps: "node.qwk" is stored as NODE, and "c:\qwk" as C:\QWK\. ".QWK" leaves
  // no name once the extension is gone, so Enter stays in the field and "host" is typed into it.
  // The last Enter leaves the host path empty, which is stored as "\". In the second case "pkzip"
  // fails for want of [FILE], the rest is appended in the same field, and "x" then lands behind
  // the unpack command.
  const Case cases[] = {
      {"a lower-case pack command is kept as typed",
       typed({wipe, text("pkzip [file]")}),
       {"pkzip [file]", "PKUNZIP [FILE]", "", "", "", ""}},
      {"a command without [FILE] is edited again",
       typed({wipe, text("pkzip"), {kEnter}, text(" [FiLe]"), {kEnter}, text("x")}),
       {"pkzip [FiLe]", "PKUNZIP [FILE]x", "", "", "", ""}},
      {"names and paths",
       typed({{kDown, kDown},
              text("node.qwk"),
              {kEnter},
              text("c:\\qwk"),
              {kEnter},
              text(".QWK"),
              {kEnter},
              text("host"),
              {kEnter},
              {kEnter}}),
       {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "NODE", "C:\\QWK\\", "HOST", "\\"}},
      {"up from field 1 is field 6; down from 6 is 1",
       typed({{kUp}, text("h"), {kDown}, text("p")}),
       {"PKZIP -m [FILE]p", "PKUNZIP [FILE]", "", "", "", "H\\"}},
      {"tab and pgdn keep the field",
       typed({text("a"), {kTab}, text("b"), {kPgDn}, text("c")}),
       {"PKZIP -m [FILE]abc", "PKUNZIP [FILE]", "", "", "", ""}},
      {"a full path gets its backslash behind the field",
       typed({{kDown, kDown}, text("n"), {kEnter}, text(std::string(40, 'p'))}),
       {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "N", std::string(40, 'P') + "\\", "", ""}},
      {"an empty name holds the cursor in its field",
       typed({{kUp, kUp, kUp}, text("h")}),
       {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "", "", "H", "\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupRun r;
    r.t.StartUp();
    r.w.keyboard.TypeText("x");
    for (const std::string& k : c.keys) r.w.keyboard.Type(k);
    r.w.keyboard.Type(kF10);
    ASSERT_EQ(RunIntroScreen(r.t, r.state), Next::kSetup);
    EXPECT_EQ(RunSetupScreen(r.t, r.state), Next::kInspection);
    // No key left over means the screen did not end before the added F10; had it wanted more keys,
    // it would have met Esc and returned kQuit.
    EXPECT_EQ(r.w.keyboard.Pending(), 0u);
    const SetupValues& v = r.state.setup;
    EXPECT_EQ(v.packCommand, c.want.packCommand);
    EXPECT_EQ(v.unpackCommand, c.want.unpackCommand);
    EXPECT_EQ(v.nodePacketName, c.want.nodePacketName);
    EXPECT_EQ(v.nodePath, c.want.nodePath);
    EXPECT_EQ(v.hostPacketName, c.want.hostPacketName);
    EXPECT_EQ(v.hostPath, c.want.hostPath);
  }
}

TEST(SetupScreen, RedrawsStoredFieldsAndShowsOnlyFortyCharacters) {
  SetupRun r;
  r.Run({keys::kUp});  // field 6, then Esc
  EXPECT_EQ(r.next, Next::kQuit);
  EXPECT_EQ(r.t.console().Row(), 22);

  BuilderState state;
  // The node path is 41 characters, one more than its field shows, as when a full field has had
  // its backslash added.
  state.setup = {"A [FILE]", "B [FILE]", "NODE", std::string(40, 'P') + "\\", "HOST", "\\"};
  r.w.keyboard.Type(keys::kF10);
  EXPECT_EQ(RunSetupScreen(r.t, state), Next::kInspection);
  EXPECT_EQ(Cells(r.w.screen, 6, 33, 40), "A [FILE]" + std::string(32, ' '));
  EXPECT_EQ(Cells(r.w.screen, 11, 41, 8), "NODE    ");
  // Reads one cell past the field, column 69, to show that the backslash is not drawn there.
  EXPECT_EQ(Cells(r.w.screen, 13, 29, 41), std::string(40, 'P') + " ");
  EXPECT_EQ(Cells(r.w.screen, 17, 29, 2), "\\ ");
  // Drawing cuts only what is shown. F10 came from the first field, so the path was not edited and
  // keeps its 41 characters.
  EXPECT_EQ(state.setup.nodePath, std::string(40, 'P') + "\\");
}

// Two Downs reach the node packet name. Enter on the empty name stays there, and Esc still gets
// out of a field that refuses to be left.
TEST(SetupScreen, EscInAFailingFieldQuits) {
  SetupRun r;
  r.Run({keys::kDown, keys::kDown, keys::kEnter});  // empty name: stays, then Esc
  EXPECT_EQ(r.next, Next::kQuit);
  EXPECT_EQ(r.state.setup.nodePacketName, "");
}

}  // namespace
}  // namespace velk::builder
