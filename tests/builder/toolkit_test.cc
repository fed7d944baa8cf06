// The screen toolkit: the field editor's keys, the pairing rows, the list
// window's scroll, the work area and the way out.
#include "builder/toolkit.h"

#include <gtest/gtest.h>

#include <vector>

#include "builder_world.h"

namespace velk::builder {
namespace {

using test_support::AttrAt;
using test_support::BuilderWorld;
using test_support::Cells;
using test_support::RowText;

// Notes the cursor each time a key is taken, so a test sees what the user saw.
class ProbingKeyboard : public platform::Keyboard {
 public:
  // The cursor at the moment a key is asked for: a position counted from 1, the first and last
  // line of its shape, and whether it shows.
  struct Seen {
    int row, column, start, end;
    bool visible;
  };
  // Keeps a reference to the screen, which must outlive the keyboard and be the one the toolkit
  // under test draws on.
  ProbingKeyboard(platform::TextScreen& screen, std::vector<std::string> keys)
      : screen_(screen), keys_(std::move(keys)) {}
  std::string WaitKey() override {
    // Recorded before the key is handed out, so entry i shows the effect of the keys before key i,
    // not of key i itself. The screen counts from 0, and the added 1 gives the numbering that
    // MoveTo uses.
    seen.push_back({screen_.CursorRow() + 1, screen_.CursorColumn() + 1, screen_.CursorStart(),
                    screen_.CursorEnd(), screen_.CursorVisible()});
    // Esc ends an editor that asks for more keys than the test planned; a wait here would hang the
    // test.
    if (next_ >= keys_.size()) return keys::kEsc;
    return keys_[next_++];
  }
  // A poll takes a key and records the cursor just as a wait does, so it never reports that no key
  // is there.
  std::optional<std::string> PollKey() override { return WaitKey(); }
  std::vector<Seen> seen;

 private:
  platform::TextScreen& screen_;
  std::vector<std::string> keys_;
  size_t next_ = 0;
};

// The cases fill this by position, so a new or moved field means changing every row of the table.
struct EditCase {
  const char* what;
  int column;
  int width;
  std::string value;
  std::vector<std::string> keys;
  std::string wantValue;
  std::string wantKey;
  // EditField takes the width by reference and gives back the one it used: from column 60 a width
  // of 40 becomes 21, as 60 + 21 - 1 = 80.
  int wantWidth;
  std::string wantShown;  // the field's cells afterwards
  int wantBeeps;
};

TEST(EditField, KeysOfTheEditor) {
  const std::string x = "x", y = "y", z = "z";
  using namespace keys;
  // Inserting "x" at the start of ABCDE in five cells hides the E without losing it: Home and Del
  // bring it back, while Enter stores only xABCD. In the beep case the cursor starts on the last
  // cell of a full field, so Right beeps, and after Home both Left and Backspace do, which makes
  // three. Esc leaves the value alone, but the typed x is still on the screen.
  const EditCase cases[] = {
      {"enter keeps the text", 33, 10, "PKZIP", {kEnter}, "PKZIP", kEnter, 10, "PKZIP     ", 0},
      {"typing at the end appends",
       33,
       10,
       "AB",
       {x, y, kEnter},
       "ABxy",
       kEnter,
       10,
       "ABxy      ",
       0},
      {"a value longer than the width is cut",
       33,
       5,
       "ABCDEFGHIJ",
       {kEnter},
       "ABCDE",
       kEnter,
       5,
       "ABCDE",
       0},
      {"trailing blanks are removed", 33, 4, "AB  CD", {kEnter}, "AB", kEnter, 4, "AB  ", 0},
      {"esc keeps the old value", 33, 10, "OLD", {x, kEsc}, "OLD", kEsc, 10, "OLDx      ", 0},
      {"edges beep",
       33,
       3,
       "ABC",
       {kRight, kHome, kLeft, kBackspace, kEnter},
       "ABC",
       kEnter,
       3,
       "ABC",
       3},
      {"right runs past the text; typing pads",
       33,
       6,
       "AB",
       {kRight, kRight, x, kEnter},
       "AB  x",
       kEnter,
       6,
       "AB  x ",
       0},
      {"overwrite on the last cell replaces it",
       33,
       3,
       "ABC",
       {x, y, z, kTab},
       "ABz",
       kTab,
       3,
       "ABz",
       0},
      {"insert before the cursor",
       33,
       5,
       "ABC",
       {kHome, kIns, x, kEnter},
       "xABC",
       kEnter,
       5,
       "xABC ",
       0},
      {"insert past the width drops the tail",
       33,
       5,
       "ABCDE",
       {kHome, kIns, x, kEnter},
       "xABCD",
       kEnter,
       5,
       "xABCD",
       0},
      {"del brings hidden text back",
       33,
       5,
       "ABCDE",
       {kHome, kIns, x, kHome, kDel, kEnter},
       "ABCDE",
       kEnter,
       5,
       "ABCDE",
       0},
      {"insert at the end pads first",
       33,
       5,
       "AB",
       {kIns, x, kEnter},
       "ABx",
       kEnter,
       5,
       "ABx  ",
       0},
      {"del", 33, 5, "ABCDE", {kHome, kRight, kDel, kEnter}, "ACDE", kEnter, 5, "ACDE ", 0},
      {"ctrl-end", 33, 5, "ABCDE", {kHome, kRight, kCtrlEnd, kEnter}, "A", kEnter, 5, "A    ", 0},
      {"backspace", 33, 5, "ABC", {kBackspace, kEnter}, "AB", kEnter, 5, "AB   ", 0},
      {"backspace past the text only moves",
       33,
       6,
       "AB",
       {kRight, kRight, kBackspace, x, kEnter},
       "AB x",
       kEnter,
       6,
       "AB x  ",
       0},
      {"control characters are typed",
       33,
       5,
       "",
       {std::string(1, '\x01'), kEnter},
       std::string(1, '\x01'),
       kEnter,
       5,
       "\x01    ",
       0},
      {"up ends the edit and stores", 33, 5, "A", {x, kUp}, "Ax", kUp, 5, "Ax   ", 0},
      {"pgup ends the edit", 33, 5, "A", {x, kPgUp}, "Ax", kPgUp, 5, "Ax   ", 0},
      {"pgdn ends the edit", 33, 5, "A", {x, kPgDn}, "Ax", kPgDn, 5, "Ax   ", 0},
      {"f1 ends the edit", 33, 5, "A", {x, kF1}, "Ax", kF1, 5, "Ax   ", 0},
      {"f10 ends the edit", 33, 5, "A", {x, kF10}, "Ax", kF10, 5, "Ax   ", 0},
      {"a field is cut at column 80",
       60,
       40,
       "",
       {x, kEnter},
       "x",
       kEnter,
       21,
       "x                    ",
       0},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    BuilderWorld w;
    // Stands in for the world's own keyboard and watches the world's screen; the other parts of
    // the platform are shared.
    ProbingKeyboard keyboard(w.screen, c.keys);
    platform::Platform p{w.disk, w.runner, w.screen, keyboard, w.painter, w.clock};
    Toolkit t(p);
    t.SetColour(kField);
    // The field starts where the cursor stands and takes the colour set just before, so both have
    // to be set ahead of EditField.
    t.MoveTo(6, c.column);
    std::string value = c.value;
    // A starting text that is no key, so an edit that failed to report its last key would show.
    std::string key = "unchanged";
    int width = c.width;
    t.EditField(value, width, key);
    EXPECT_EQ(value, c.wantValue);
    EXPECT_EQ(key, c.wantKey);
    EXPECT_EQ(width, c.wantWidth);
    EXPECT_EQ(Cells(w.screen, 6, c.column, c.wantWidth), c.wantShown);
    EXPECT_EQ(w.painter.beeps, c.wantBeeps);
    // The whole field keeps its colour, including cells that were blanked or never typed in, and
    // the cell to its left stays kNormal.
    for (int col = c.column; col < c.column + c.wantWidth; ++col)
      EXPECT_EQ(AttrAt(w.screen, 6, col), kField);
    EXPECT_EQ(AttrAt(w.screen, 6, c.column - 1), kNormal);
    // The shape left behind is the same whether the edit ended in overwrite or in insert mode.
    EXPECT_EQ(w.screen.CursorStart(), 0);
    EXPECT_EQ(w.screen.CursorEnd(), 7);
    // The cursor has to stay inside the field at every key, even when the text is full and the
    // next position would lie one cell beyond it.
    for (const auto& seen : keyboard.seen) {
      EXPECT_TRUE(seen.visible);
      EXPECT_EQ(seen.row, 6);
      EXPECT_GE(seen.column, c.column);
      EXPECT_LT(seen.column, c.column + c.wantWidth);
    }
  }
}

TEST(EditField, CursorFollowsTheIndexAndShowsTheMode) {
  BuilderWorld w;
  using namespace keys;
  ProbingKeyboard keyboard(w.screen, {kEnd, kHome, kIns, kRight, kIns, kEnter});
  platform::Platform p{w.disk, w.runner, w.screen, keyboard, w.painter, w.clock};
  Toolkit t(p);
  t.MoveTo(9, 33);
  std::string value = "ABCD";
  int width = 4;
  std::string key;
  t.EditField(value, width, key);
  // Stops the test here if the count is off, since the loop below indexes six entries.
  ASSERT_EQ(keyboard.seen.size(), 6u);
  // Start on the last cell (a full field), End stays there, Home goes to
  // the first; Ins switches to the block cursor and back.
  const int columns[] = {36, 36, 33, 33, 34, 34};
  const int starts[] = {6, 6, 6, 0, 0, 6};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keyboard.seen[i].column, columns[i]);
    EXPECT_EQ(keyboard.seen[i].start, starts[i]);
    EXPECT_EQ(keyboard.seen[i].end, 7);
  }
}

// With no cell to edit, EditField returns before it draws or reads a key. The caller's key text
// then keeps its old content and says nothing about this call.
TEST(EditField, WidthBelowOneTouchesNothing) {
  BuilderWorld w;
  w.keyboard.TypeText("x");
  Toolkit t(w.platform);
  t.MoveTo(6, 33);
  std::string value = "KEEP";
  std::string key = "before";
  int width = 0;
  t.EditField(value, width, key);
  EXPECT_EQ(value, "KEEP");
  EXPECT_EQ(key, "before");
  EXPECT_EQ(w.keyboard.Pending(), 1u);
  EXPECT_EQ(RowText(w.screen, 6), "");
}

TEST(DrawPairRow, FivePiecesInTheHeadingColumns) {
  BuilderWorld w;
  Toolkit t(w.platform);
  NodeConferenceTable table(3);
  table[0].number = 12;
  table[0].name = "GENERAL      ";
  table[0].netMark = kNetMark;
  table[0].hostNumber = 7;
  table[0].hostName = "General      ";
  table[1].number = -12345;  // six characters: the sign is lost
  table[1].name = "SIX          ";
  table[2].number = 3;
  table[2].hostNumber = -1;
  table[2].hostName = "STALE        ";  // the number decides: -1 shows no number

  t.SetColour(kField);
  t.MoveTo(14, 12);
  t.DrawPairRow(table, 0);
  // The pieces take 4, 7, 16, 16 and 6 cells, 49 in all, so a row begun at column 12 leaves the
  // cursor at 61.
  EXPECT_EQ(w.screen.CursorColumn() + 1, 61);
  EXPECT_EQ(Cells(w.screen, 14, 12, 49), std::string(" \xfb \xb3") + "   12 \xb3" +
                                             " GENERAL       \xba" + " General       \xb3" +
                                             "    7 ");
  EXPECT_EQ(AttrAt(w.screen, 14, 12), kField);
  EXPECT_EQ(AttrAt(w.screen, 14, 60), kField);
  // The row's colour must stop at column 60, or a highlighted row would spill past the list.
  EXPECT_EQ(AttrAt(w.screen, 14, 61), kNormal);

  t.SetColour(kNormal);
  t.MoveTo(15, 12);
  t.DrawPairRow(table, 1);
  // A fresh entry's host name is 13 zero bytes.
  EXPECT_EQ(Cells(w.screen, 15, 12, 49), std::string("   \xb3") + "12345 \xb3" +
                                             " SIX           \xba" + " " + std::string(13, '\0') +
                                             " \xb3" + "      ");
  t.MoveTo(16, 12);
  t.DrawPairRow(table, 2);
  // Columns 55 to 60 hold the host number, right-aligned in five cells with a blank behind it.
  EXPECT_EQ(Cells(w.screen, 16, 55, 6), "      ");
}

TEST(ScrollPairWindow, MovesOnlyTheListWindow) {
  BuilderWorld w;
  Toolkit t(w.platform);
  common::Console& c = t.console();
  // Gives each row its own letter, from A on row 13 to K on row 23, so that a moved line can be
  // told by its letter.
  for (int row = 13; row <= 23; ++row)
    c.WriteAt(std::string(80, static_cast<char>('A' + row - 13)), row, 1);
  // 0 scrolls up and 1 scrolls down. The window is rows 14 to 22 and columns 13 to 60, so it
  // starts one column to the right of the 12 passed in.
  t.ScrollPairWindow(0, 14, 12);
  EXPECT_EQ(Cells(w.screen, 14, 13, 48), std::string(48, 'C'));  // row 15 moved up
  EXPECT_EQ(Cells(w.screen, 14, 12, 1), "B");                    // column 12 stays
  EXPECT_EQ(Cells(w.screen, 14, 61, 1), "B");                    // column 61 stays
  EXPECT_EQ(Cells(w.screen, 22, 13, 48), std::string(48, ' '));  // freed line
  EXPECT_EQ(AttrAt(w.screen, 22, 13), kNormal);
  EXPECT_EQ(RowText(w.screen, 13), std::string(80, 'A'));
  EXPECT_EQ(RowText(w.screen, 23), std::string(80, 'K'));

  t.ScrollPairWindow(1, 14, 12);
  EXPECT_EQ(Cells(w.screen, 14, 13, 48), std::string(48, ' '));
  EXPECT_EQ(Cells(w.screen, 15, 13, 48), std::string(48, 'C'));
  // The first scroll took the J from row 22 to 21, and this one brings it back. The B that left
  // the top is gone for good.
  EXPECT_EQ(Cells(w.screen, 22, 13, 48), std::string(48, 'J'));  // row 23 was never inside
}

TEST(Toolkit, StartUpClearAndQuit) {
  BuilderWorld w;
  // Position and shape are set before the toolkit exists, so that they are what it finds and
  // saves. These calls count from 0, so the position is row 11, column 21 for the console.
  w.screen.SetCursor(10, 20);
  w.screen.SetCursorShape(5, 7);
  Toolkit t(w.platform);
  t.StartUp();
  EXPECT_EQ(RowText(w.screen, 1), "VELKCFG UTILITY - Version 1.00");
  EXPECT_FALSE(RowText(w.screen, 2).empty());
  EXPECT_EQ(RowText(w.screen, 3), std::string(79, '\xcd'));
  EXPECT_EQ(t.console().Row(), 4);

  for (int row = 4; row <= 25; ++row) t.console().WriteAt("junk", row, 1);
  // Another colour is set on purpose: the clearing must still leave kNormal cells, as the check of
  // the last one shows.
  t.SetColour(kField);
  t.ClearWorkArea();
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(RowText(w.screen, row), "") << row;
  EXPECT_EQ(AttrAt(w.screen, 25, 80), kNormal);
  // The work area starts at row 4, so the heading above it survives the clearing.
  EXPECT_EQ(RowText(w.screen, 1), "VELKCFG UTILITY - Version 1.00");
  EXPECT_EQ(t.console().Row(), 4);
  EXPECT_EQ(t.console().Column(), 1);

  // The way out gives back the start-up shape where the cursor stands now.
  t.MoveTo(22, 1);
  // Shape and visibility are both changed first, so the checks below can pass only if QuitBuilder
  // restores them.
  w.screen.SetCursorShape(0, 7);
  w.screen.SetCursorVisible(false);
  t.QuitBuilder();
  EXPECT_EQ(w.screen.CursorStart(), 5);
  EXPECT_EQ(w.screen.CursorEnd(), 7);
  EXPECT_TRUE(w.screen.CursorVisible());
  EXPECT_EQ(t.console().Row(), 22);
  EXPECT_EQ(t.console().Column(), 1);

  // The saved position comes back only through this call; QuitBuilder left the cursor on row 22.
  t.RestoreSavedCursor();
  EXPECT_EQ(t.console().Row(), 11);
  EXPECT_EQ(t.console().Column(), 21);
}

}  // namespace
}  // namespace velk::builder
