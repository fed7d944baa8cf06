// The console layer both programs write through: WriteAt, ConsolePrint and
// ScrollIfAtBottom on the screen model. Rows and columns count from 1 here,
// as the user sees them; the model counts from 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/painter.h"
#include "platform/text_screen.h"

namespace velk::common {

class Console {
 public:
  /// `firstScrollRow` is the top row (from 1) of the window that scrolls:
  /// 1 for the converter, 5 for the builder.
  Console(platform::TextScreen& screen, int firstScrollRow);

  /// Puts the text into the cells from row, column on, wrapping into the
  /// next row past column 80; the cursor stays and nothing scrolls. Cells
  /// beyond the screen are dropped.
  void WriteAt(std::string_view text, int row, int column);
  /// Writes at the cursor, then moves it to the next row (newline) or to the
  /// cell after the text; keeps row 25 free by scrolling.
  void ConsolePrint(std::string_view text, bool newline);
  /// Scrolls the window up one row when the cursor is on row 25.
  void ScrollIfAtBottom();

  /// From now on the printed texts also go to `painter` as whole lines:
  /// a line is the texts printed from one newline to the next, each at the
  /// column it was printed at, never wrapped or cut (the screen model is
  /// kept all the same).
  void SendWholeLinesTo(platform::Painter* painter) { lines_ = painter; }
  /// Marks the open line as one whose number is rewritten in place as work
  /// goes on: until it is ended by an empty newline print, each line printed
  /// meanwhile goes out as a whole line of its own, the open line staying
  /// open, so the two never run into one.
  void MarkProgressLine() { progress_ = true; }

  uint8_t Attribute() const { return attribute_; }
  void SetAttribute(uint8_t attribute) { attribute_ = attribute; }
  /// Cursor position, from 1.
  int Row() const { return screen_.CursorRow() + 1; }
  int Column() const { return screen_.CursorColumn() + 1; }
  /// Moves the cursor; on the cursor's own row also where the open whole
  /// line goes on.
  void MoveCursor(int row, int column);

  platform::TextScreen& Screen() { return screen_; }

 private:
  void Place(int row, int column) { screen_.SetCursor(row - 1, column - 1); }
  void PrintWholeLine(std::string_view text, bool newline);

  platform::TextScreen& screen_;
  int firstScrollRow_;
  uint8_t attribute_ = 0x07;
  platform::Painter* lines_ = nullptr;
  std::string open_;       // the open whole line
  size_t openColumn_ = 0;  // where it goes on, from 0
  bool progress_ = false;
};

}  // namespace velk::common
