// TextScreen: the cell grid and the BIOS window operations on it.
#include "platform/text_screen.h"

#include <algorithm>

namespace velk::platform {

TextScreen::TextScreen() = default;

const Cell& TextScreen::At(int row, int column) const {
  // The result is a reference, so a position off the screen needs a cell that outlives the call.
  static const Cell kOutside{};
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return kOutside;
  return cells_[row][column];
}

void TextScreen::Put(int row, int column, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return;
  cells_[row][column] = Cell{ch, attr};
  if (observer_) observer_->CellsWritten(row);
}

void TextScreen::SetCursor(int row, int column) {
  // The observer is handed only the old position, so it is saved before the clamped one replaces
  // it.
  int oldRow = cursorRow_;
  int oldColumn = cursorColumn_;
  cursorRow_ = std::clamp(row, 0, kRows - 1);
  cursorColumn_ = std::clamp(column, 0, kColumns - 1);
  if (observer_) observer_->CursorMoved(oldRow, oldColumn);
}

void TextScreen::ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  Scroll(top, left, bottom, right, lines, attr, true);
}

void TextScreen::ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  Scroll(top, left, bottom, right, lines, attr, false);
}

void TextScreen::Scroll(int top, int left, int bottom, int right, int lines, uint8_t attr,
                        bool up) {
  // Clipping comes before the height is taken: rows 20 to 30 become 20 to 24, so a count of 5
  // already blanks the window.
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kColumns - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  // As on the BIOS, a count of 0 or one of the window's height or more blanks it.
  if (lines <= 0 || lines >= height) lines = 0;
  const Cell blank{' ', attr};
  if (lines == 0) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) cells_[r][c] = blank;
  } else if (up) {
    // Going down, each row reads one not yet overwritten: for rows 0 to 4 and 2 lines, rows 0 to 2
    // take rows 2 to 4, and 3 and 4 turn blank.
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        cells_[r][c] = (r + lines <= bottom) ? cells_[r + lines][c] : blank;
  } else {
    // Going up from the bottom for the same reason, since the source now lies above.
    for (int r = bottom; r >= top; --r)
      for (int c = left; c <= right; ++c)
        cells_[r][c] = (r - lines >= top) ? cells_[r - lines][c] : blank;
  }
  // Sent after the cells have changed, with the clipped bounds; a scroll down by 2 is told as -2.
  if (observer_)
    observer_->WindowScrolled(top, left, bottom, right, lines == 0 ? 0 : (up ? lines : -lines));
}

void TextScreen::Clear(uint8_t attr) {
  // The count of 0 selects blanking, so the observer hears of a blanked window, then a cursor
  // move.
  Scroll(0, 0, kRows - 1, kColumns - 1, 0, attr, true);
  SetCursor(0, 0);
}

std::string TextScreen::RowBytes(int row) const {
  std::string out;
  // A row off the screen gives an empty string, not 80 blanks.
  if (row < 0 || row >= kRows) return out;
  out.reserve(kColumns);
  for (const Cell& c : cells_[row]) out += static_cast<char>(c.ch);
  return out;
}

}  // namespace velk::platform
