// The builder's painter: the screen model onto ncursesw, cell by cell.
#include "platform/curses_painter.h"

#include <curses.h>

#include "platform/cp437.h"

namespace velk::platform {
namespace {

// PC colour index to curses colour number.
constexpr int kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

TerminalColours AttributeColours(uint8_t attribute) {
  return TerminalColours{kPcToCurses[attribute & 7], kPcToCurses[(attribute >> 4) & 7],
                         (attribute & 8) != 0};
}

int CursorVisibility(bool visible, int start, int end) {
  if (!visible || (start & 0x20) != 0) return 0;
  (void)end;  // the cell's bottom line is always part of a shown cursor
  return start <= 3 ? 2 : 1;
}

CursesPainter::CursesPainter(const TextScreen& screen)
    : screen_(screen), colours_(has_colors() && COLOR_PAIRS > 1), brightColours_(COLORS >= 16) {}

const CursesPainter::Style& CursesPainter::StyleOf(uint8_t attribute) {
  Style& s = styles_[attribute];
  if (s.known) return s;
  s.known = true;
  const TerminalColours c = AttributeColours(attribute);
  if (!colours_) {
    // Without colours a light background can only be reverse video.
    s.attrs = (attribute & 0x70) >= 0x40 ? A_REVERSE : A_NORMAL;
    if (c.bright) s.attrs |= A_BOLD;
    return s;
  }
  int foreground = c.foreground;
  if (c.bright) {
    if (brightColours_) {
      foreground += 8;
    } else {
      s.attrs |= A_BOLD;
    }
  }
  // Pairs are made as colours first appear; the builder uses few. When the
  // terminal has no pair left, the colours of pair 0 are shown.
  short& pair = pairs_[foreground][c.background];
  if (pair == 0 && nextPair_ < COLOR_PAIRS &&
      init_pair(nextPair_, static_cast<short>(foreground), static_cast<short>(c.background)) ==
          OK) {
    pair = nextPair_++;
  }
  s.pair = pair;
  return s;
}

void CursesPainter::Present() {
  const int rows = LINES < TextScreen::kRows ? LINES : TextScreen::kRows;
  const int columns = COLS < TextScreen::kColumns ? COLS : TextScreen::kColumns;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Cell& cell = screen_.At(row, column);
      const Style& style = StyleOf(cell.attr);
      wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
      cchar_t cc;
      setcchar(&cc, glyph, static_cast<attr_t>(style.attrs), style.pair, nullptr);
      // The bottom right cell may fail to scroll the screen; ignoring that
      // error is right, the cell is drawn.
      (void)mvadd_wch(row, column, &cc);
    }
  }
  const int visibility =
      CursorVisibility(screen_.CursorVisible(), screen_.CursorStart(), screen_.CursorEnd());
  // A terminal that cannot show the shape asked for shows the one it has.
  if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
  move(screen_.CursorRow() < rows ? screen_.CursorRow() : rows - 1,
       screen_.CursorColumn() < columns ? screen_.CursorColumn() : columns - 1);
  refresh();
}

void CursesPainter::Beep() { beep(); }

}  // namespace velk::platform
