// Shows the converter's screen model as plain lines on standard output. On
// a terminal each row is printed in UTF-8 as the cursor leaves it, trailing
// blanks dropped, and the row being written is shown as it grows.
// Elsewhere (a pipe, a file) the console's whole lines are printed as they
// come, and the rows of the model are not.
#pragma once

#include <cstdio>

#include "platform/painter.h"
#include "platform/text_screen.h"

namespace velk::platform {

/// True when `out` is a terminal: what LinePainter's `terminal` should be.
bool IsTerminal(std::FILE* out);

class LinePainter : public Painter, public ScreenObserver {
 public:
  /// Observes `screen` until destroyed. `terminal` allows carriage returns
  /// and erase-line sequences for the row in progress; without it the
  /// painter takes whole lines.
  LinePainter(TextScreen& screen, std::FILE* out, bool terminal);
  ~LinePainter() override;

  void Present() override;
  void Beep() override {}
  bool TakesWholeLines() const override { return !terminal_; }
  void WholeLine(std::string_view text) override;

  void CellsWritten(int row) override;
  void CursorMoved(int oldRow, int oldColumn) override;
  void WindowScrolled(int top, int left, int bottom, int right, int lines) override;

  /// Prints the row in progress if it holds anything, as a finished line.
  void Finish();

 private:
  void EmitRow(int row);
  void ShowLiveRow();

  TextScreen& screen_;
  std::FILE* out_;
  bool terminal_;
  int row_;
  bool rowDirty_ = false;
  bool liveShown_ = false;
};

}  // namespace velk::platform
