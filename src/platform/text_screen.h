// The 80 x 25 text screen model shared by both programs: cells of a code
// page 437 byte and an attribute, a cursor, and the BIOS window operations.
// Rows and columns count from 0 here, as the BIOS counts them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velk::platform {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

/// Told about every change of the model, so a painter can follow it.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void CellsWritten(int row) { (void)row; }
  virtual void CursorMoved(int oldRow, int oldColumn) {
    (void)oldRow;
    (void)oldColumn;
  }
  /// A window scrolled; lines > 0 is up, < 0 down, 0 blanked the window.
  virtual void WindowScrolled(int top, int left, int bottom, int right, int lines) {
    (void)top;
    (void)left;
    (void)bottom;
    (void)right;
    (void)lines;
  }
};

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  TextScreen();

  const Cell& At(int row, int column) const;
  /// Writes one cell; a cell outside the screen is dropped.
  void Put(int row, int column, uint8_t ch, uint8_t attr);

  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  /// Moves the cursor; positions outside the screen are clamped onto it.
  void SetCursor(int row, int column);
  bool CursorVisible() const { return cursorVisible_; }
  void SetCursorVisible(bool visible) { cursorVisible_ = visible; }
  /// Cursor shape as BIOS scan lines (start 0, end 7 is a block).
  int CursorStart() const { return cursorStart_; }
  int CursorEnd() const { return cursorEnd_; }
  void SetCursorShape(int start, int end) {
    cursorStart_ = start;
    cursorEnd_ = end;
  }

  /// BIOS scroll up (function 06h): the window moves up by `lines` rows, the
  /// freed rows filled with blanks in `attr`; lines 0 blanks the window.
  void ScrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr);
  /// BIOS scroll down (function 07h).
  void ScrollDown(int top, int left, int bottom, int right, int lines, uint8_t attr);
  /// Blanks the whole screen in `attr` and homes the cursor.
  void Clear(uint8_t attr);

  /// The row's bytes, 80 of them.
  std::string RowBytes(int row) const;

  void SetObserver(ScreenObserver* observer) { observer_ = observer; }

 private:
  void Scroll(int top, int left, int bottom, int right, int lines, uint8_t attr, bool up);

  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool cursorVisible_ = true;
  int cursorStart_ = 6;
  int cursorEnd_ = 7;
  ScreenObserver* observer_ = nullptr;
};

}  // namespace velk::platform
