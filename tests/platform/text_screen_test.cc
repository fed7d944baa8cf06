// TextScreen's window scrolls at their edges: windows past the screen,
// counts of 0, of the window's height and beyond, one-row windows.
#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace velk::platform {
namespace {

// lines is positive for a scroll up, negative for one down and 0 when the window was only blanked.
// The defaulted comparison is what lets EXPECT_EQ compare these inside std::optional.
struct Scrolled {
  int top, left, bottom, right, lines;
  bool operator==(const Scrolled&) const = default;
};

// Keeps the number of calls beside the last one, so a scroll told twice is noticed even when both
// reports are the same.
class ScrollRecorder : public ScreenObserver {
 public:
  void WindowScrolled(int top, int left, int bottom, int right, int lines) override {
    ++calls;
    last = Scrolled{top, left, bottom, right, lines};
  }
  int calls = 0;
  std::optional<Scrolled> last;
};

// The value equals column 31's attribute in FillByPosition, yet a blank is never mistaken for a
// filled cell, because the filled bytes are letters and not spaces.
constexpr uint8_t kBlankAttr = 0x1F;

// Every cell tells where it came from: its byte the row's letter (A is row
// 0), its attribute the column.
void FillByPosition(TextScreen& screen) {
  // The 25 rows get the letters A to Y and the 80 columns the attributes 0 to 79, so no two cells
  // are alike and each value fits its byte.
  for (int r = 0; r < TextScreen::kRows; ++r)
    for (int c = 0; c < TextScreen::kColumns; ++c)
      screen.Put(r, c, static_cast<uint8_t>('A' + r), static_cast<uint8_t>(c));
}

// The first cell unlike `want(row, column)`, told as text; empty when none.
template <typename Want>
std::string FirstWrongCell(const TextScreen& screen, Want want) {
  // Stops at the first mismatch in row order. Compared with an empty string, the text makes a
  // failing test name the cell instead of only saying that the screens differ.
  for (int r = 0; r < TextScreen::kRows; ++r) {
    for (int col = 0; col < TextScreen::kColumns; ++col) {
      const Cell got = screen.At(r, col), w = want(r, col);
      if (got != w) {
        return "row " + std::to_string(r) + ", column " + std::to_string(col) + ": '" +
               static_cast<char>(got.ch) + "' attribute " + std::to_string(got.attr) + ", want '" +
               static_cast<char>(w.ch) + "' attribute " + std::to_string(w.attr);
      }
    }
  }
  return "";
}

// Each case fills a screen, scrolls one window, then checks what the observer was told and all the
// cells, those outside the window included.
TEST(TextScreenScroll, WindowEdgesCountsAndClamping) {
  struct Case {
    const char* name;
    bool up;
    int top, left, bottom, right, lines;
    // Per row, the letter of the row each cell inside the (clamped) window
    // holds afterwards; '.' is a blank in kBlankAttr. Rows outside the
    // window keep their own letter.
    const char* rows;
    std::optional<Scrolled> told;  // nullopt: nothing changed, nothing told
  };
  // Rows 2 to 5 start as C, D, E, F. Up by one makes them D, E, F, blank; down by one makes them
  // blank, C, D, E. A count of 0, a negative one, or one of the height (4) or more blanks the
  // window and is told as 0 lines. The edges told are the clamped ones, and a window with no cell
  // on the screen tells nothing.
  const Case cases[] = {
      {"up by one", true, 2, 10, 5, 20, 1, "ABDEF.GHIJKLMNOPQRSTUVWXY", Scrolled{2, 10, 5, 20, 1}},
      {"down by one", false, 2, 10, 5, 20, 1, "AB.CDEGHIJKLMNOPQRSTUVWXY",
       Scrolled{2, 10, 5, 20, -1}},
      {"up by the height less one", true, 2, 10, 5, 20, 3, "ABF...GHIJKLMNOPQRSTUVWXY",
       Scrolled{2, 10, 5, 20, 3}},
      {"down by the height less one", false, 2, 10, 5, 20, 3, "AB...CGHIJKLMNOPQRSTUVWXY",
       Scrolled{2, 10, 5, 20, -3}},
      {"up by the height blanks", true, 2, 10, 5, 20, 4, "AB....GHIJKLMNOPQRSTUVWXY",
       Scrolled{2, 10, 5, 20, 0}},
      {"down past the height blanks", false, 2, 10, 5, 20, 200, "AB....GHIJKLMNOPQRSTUVWXY",
       Scrolled{2, 10, 5, 20, 0}},
      {"a count of 0 blanks", true, 2, 10, 5, 20, 0, "AB....GHIJKLMNOPQRSTUVWXY",
       Scrolled{2, 10, 5, 20, 0}},
      {"a negative count blanks", false, 2, 10, 5, 20, -2, "AB....GHIJKLMNOPQRSTUVWXY",
       Scrolled{2, 10, 5, 20, 0}},
      {"a window past every edge is the screen", true, -3, -5, 40, 100, 1,
       "BCDEFGHIJKLMNOPQRSTUVWXY.", Scrolled{0, 0, 24, 79, 1}},
      {"the whole screen down to its last row", false, 0, 0, 24, 79, 24,
       "........................A", Scrolled{0, 0, 24, 79, -24}},
      {"one row cannot move, only blank", true, 24, 0, 24, 79, 1, "ABCDEFGHIJKLMNOPQRSTUVWX.",
       Scrolled{24, 0, 24, 79, 0}},
      {"one column, the last", false, 0, 79, 24, 79, 2, "..ABCDEFGHIJKLMNOPQRSTUVW",
       Scrolled{0, 79, 24, 79, -2}},
      {"top below bottom", true, 6, 0, 5, 79, 1, "ABCDEFGHIJKLMNOPQRSTUVWXY", std::nullopt},
      {"left right of right", true, 0, 30, 24, 29, 1, "ABCDEFGHIJKLMNOPQRSTUVWXY", std::nullopt},
      {"below the screen", true, 25, 0, 30, 79, 1, "ABCDEFGHIJKLMNOPQRSTUVWXY", std::nullopt},
      {"right of the screen", false, 0, 80, 24, 90, 1, "ABCDEFGHIJKLMNOPQRSTUVWXY", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen for each case keeps the cases independent of their order.
    TextScreen screen;
    FillByPosition(screen);
    ScrollRecorder recorder;
    // Set after the fill, so that only the scroll itself can be counted.
    screen.SetObserver(&recorder);
    if (c.up) {
      screen.ScrollUp(c.top, c.left, c.bottom, c.right, c.lines, kBlankAttr);
    } else {
      screen.ScrollDown(c.top, c.left, c.bottom, c.right, c.lines, kBlankAttr);
    }

    EXPECT_EQ(recorder.calls, c.told ? 1 : 0);
    EXPECT_EQ(recorder.last, c.told);
    // Clamps as the screen is expected to: -3, -5, 40, 100 becomes 0, 0, 24, 79. A window starting
    // at row 25 gets top 25 and bottom 24, so no cell counts as inside and every row must keep its
    // letter.
    const int top = std::max(c.top, 0), bottom = std::min(c.bottom, TextScreen::kRows - 1);
    const int left = std::max(c.left, 0), right = std::min(c.right, TextScreen::kColumns - 1);
    // A moved cell keeps its column's attribute, since scrolling shifts rows and never columns.
    // That is why the expected attribute is col both inside and outside the window.
    auto want = [&](int r, int col) {
      const bool inside = r >= top && r <= bottom && col >= left && col <= right;
      const char from = inside ? c.rows[r] : static_cast<char>('A' + r);
      return from == '.' ? Cell{' ', kBlankAttr}
                         : Cell{static_cast<uint8_t>(from), static_cast<uint8_t>(col)};
    };
    EXPECT_EQ(FirstWrongCell(screen, want), "");
  }
}

TEST(TextScreenScroll, ClearBlanksEverythingAndHomesTheCursor) {
  TextScreen screen;
  FillByPosition(screen);
  // Moves the cursor away from the corner first, so that finding it at 0, 0 afterwards is the work
  // of Clear.
  screen.SetCursor(12, 40);
  screen.Clear(kBlankAttr);
  EXPECT_EQ(FirstWrongCell(screen, [](int, int) { return Cell{' ', kBlankAttr}; }), "");
  EXPECT_EQ(screen.CursorRow(), 0);
  EXPECT_EQ(screen.CursorColumn(), 0);
}

}  // namespace
}  // namespace velk::platform
