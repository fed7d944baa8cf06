// Shows the converter's screen model as plain lines on standard output:
// each row is printed in UTF-8 as the cursor leaves it, trailing blanks
// dropped. On a terminal the row being written is shown as it grows.
#pragma once

#include <cstdio>

#include "platform/painter.h"
#include "platform/text_screen.h"

namespace velk::platform {

class LinePainter : public Painter, public ScreenObserver {
 public:
  /// Observes `screen` until destroyed. `terminal` allows carriage returns
  /// and erase-line sequences for the row in progress.
  LinePainter(TextScreen& screen, std::FILE* out, bool terminal);
  ~LinePainter() override;

  void Present() override;
  void Beep() override {}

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
