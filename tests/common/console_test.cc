// The console's cursor rules, wrapping and the scrolling of both programs' windows.
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/screen_text.h"

namespace velk::common {
namespace {

using platform::TextScreen;

using velk::test_support::RowText;

// Rows and columns count from 1. Filling column 80 moves the cursor on at once: 79 characters from
// column 1 leave it at column 80, and 80 put it at column 1 of the next row. 200 characters fill
// two rows and 40 cells of a third, which ends at row 5, column 41.
TEST(ConsolePrint, CursorRules) {
  struct Case {
    int column;
    int length;
    bool newline;
    int row;  // where the cursor ends, text started on row 3
    int cursorColumn;
  };
  for (const Case& c :
       {Case{1, 80, false, 4, 1}, Case{1, 78, false, 3, 79}, Case{1, 79, false, 3, 80},
        Case{75, 10, false, 4, 5}, Case{75, 10, true, 4, 1}, Case{5, 0, true, 4, 1},
        Case{5, 0, false, 3, 5}, Case{1, 200, false, 5, 41}}) {
    SCOPED_TRACE(::testing::Message() << "column " << c.column << ", length " << c.length
                                      << (c.newline ? ", newline" : ""));
    TextScreen screen;
    Console con(screen, 1);
    con.MoveCursor(3, c.column);
    con.ConsolePrint(std::string(c.length, 'x'), c.newline);
    EXPECT_EQ(con.Row(), c.row);
    EXPECT_EQ(con.Column(), c.cursorColumn);
  }
}

TEST(ConsolePrint, WrapsAndJoins) {
  TextScreen screen;
  Console con(screen, 1);
  // Columns 75 to 80 hold six characters, so "ghij" wraps and the next print joins it at column 5.
  con.MoveCursor(2, 75);
  con.ConsolePrint("abcdefghij", false);  // last four on the next row
  con.ConsolePrint("!", true);
  EXPECT_EQ(RowText(screen, 2), std::string(74, ' ') + "abcdef");
  EXPECT_EQ(RowText(screen, 3), "ghij!");
  EXPECT_EQ(con.Row(), 4);
  con.ConsolePrint(std::string("\x01\xe3", 2), true);  // control bytes are glyphs, not actions
  // TextScreen::At counts from 0 and the console from 1, so At(3, 0) is row 4, column 1.
  EXPECT_EQ(screen.At(3, 0).ch, 1);
  EXPECT_EQ(screen.At(3, 1).ch, 0xe3);
  EXPECT_EQ(screen.At(3, 1).attr, 0x07);
}

TEST(WriteAt, LeavesTheCursorAndDropsCellsPastTheScreen) {
  TextScreen screen;
  Console con(screen, 1);
  con.MoveCursor(10, 10);
  // Columns 76 to 80 take "01234"; the other five characters are dropped.
  con.WriteAt("0123456789", 25, 76);
  EXPECT_EQ(RowText(screen, 25), std::string(75, ' ') + "01234");
  EXPECT_EQ(RowText(screen, 1), "");  // nothing wrapped to the top
  EXPECT_EQ(con.Row(), 10);
  EXPECT_EQ(con.Column(), 10);
}

TEST(ScrollIfAtBottom, ConverterScrollsTheWholeScreen) {
  TextScreen screen;
  Console con(screen, 1);
  // Prints 1 to 23 bring the cursor to row 24, and the 24th scrolls once.
  for (int i = 1; i <= 24; ++i) con.ConsolePrint("row " + std::to_string(i), true);
  // Printing on row 24 with newline scrolled: back on row 24, row 25 blank.
  EXPECT_EQ(con.Row(), 24);
  EXPECT_EQ(con.Column(), 1);
  EXPECT_EQ(RowText(screen, 1), "row 2");
  EXPECT_EQ(RowText(screen, 23), "row 24");
  EXPECT_EQ(RowText(screen, 24), "");
  EXPECT_EQ(RowText(screen, 25), "");
}

TEST(ScrollIfAtBottom, WrappedTextMovesUpWithTheScroll) {
  TextScreen screen;
  Console con(screen, 1);
  // The six characters written on row 24 move up to row 23, and the rest goes on row 24.
  con.MoveCursor(24, 75);
  con.ConsolePrint("abcdefghij", false);
  EXPECT_EQ(RowText(screen, 23), std::string(74, ' ') + "abcdef");
  EXPECT_EQ(RowText(screen, 24), "ghij");
  EXPECT_EQ(con.Row(), 24);
  EXPECT_EQ(con.Column(), 5);
}

TEST(ScrollIfAtBottom, BuilderKeepsItsTitleRows) {
  TextScreen screen;
  // The second argument is the first row that scrolls, so rows 1 to 4 stay put.
  Console con(screen, 5);
  for (int r = 1; r <= 4; ++r) con.WriteAt("title " + std::to_string(r), r, 1);
  con.SetAttribute(0x70);
  con.MoveCursor(5, 1);
  for (int i = 5; i <= 26; ++i) con.ConsolePrint("line " + std::to_string(i), true);
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(RowText(screen, r), "title " + std::to_string(r));
  EXPECT_EQ(RowText(screen, 5), "line 8");
  EXPECT_EQ(RowText(screen, 23), "line 26");
  EXPECT_EQ(RowText(screen, 24), "");
  EXPECT_EQ(screen.At(4, 0).attr, 0x70);
  EXPECT_EQ(screen.At(24, 0).attr, 0x07);  // the freed row is light grey on black
}

}  // namespace
}  // namespace velk::common
