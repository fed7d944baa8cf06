// LinePainter: rows out as the cursor leaves them.
#include "platform/line_painter.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/cp437.h"

namespace velk::platform {

bool IsTerminal(std::FILE* out) { return isatty(fileno(out)) == 1; }

namespace {

std::string RowText(const TextScreen& screen, int row) {
  std::string bytes = screen.RowBytes(row);
  size_t end = bytes.find_last_not_of(' ');
  bytes.resize(end == std::string::npos ? 0 : end + 1);
  // Byte 0 shows as a blank; drop it at the end like one.
  while (!bytes.empty() && (bytes.back() == '\0' || bytes.back() == ' ')) bytes.pop_back();
  return Cp437ToUtf8(bytes);
}

}  // namespace

// Starting at the cursor's present row keeps the rows already above it from being printed by the
// next move down.
LinePainter::LinePainter(TextScreen& screen, std::FILE* out, bool terminal)
    : screen_(screen), out_(out), terminal_(terminal), row_(screen.CursorRow()) {
  screen_.SetObserver(this);
}

LinePainter::~LinePainter() {
  // Finish still reads the screen, so the screen must outlive the painter.
  Finish();
  screen_.SetObserver(nullptr);
}

void LinePainter::Present() {
  if (terminal_ && rowDirty_) ShowLiveRow();
  std::fflush(out_);
}

void LinePainter::WholeLine(std::string_view text) {
  std::string line = Cp437ToUtf8(std::string(text));
  line += '\n';
  std::fputs(line.c_str(), out_);
}

void LinePainter::CellsWritten(int row) {
  // Off a terminal the flag stays false, so Finish prints no row there.
  if (row == row_ && terminal_) rowDirty_ = true;
}

void LinePainter::CursorMoved(int, int) {
  if (!terminal_) return;  // the console's whole lines are printed instead
  int now = screen_.CursorRow();
  if (now > row_) {
    // From row 3 to row 5, rows 3 and 4 go out as finished lines and row 5 becomes the one in
    // progress.
    for (int r = row_; r < now; ++r) EmitRow(r);
    row_ = now;
    rowDirty_ = false;
  } else if (now < row_) {
    row_ = now;
    rowDirty_ = false;
    liveShown_ = false;
  } else if (terminal_ && rowDirty_) {
    ShowLiveRow();
  }
}

void LinePainter::WindowScrolled(int top, int, int bottom, int, int lines) {
  // The row in progress moves up with its text: after a scroll by 1, row 24 is followed as 23, and
  // a CursorMoved that finds the cursor on 24 prints row 23.
  if (lines > 0 && row_ >= top && row_ <= bottom) row_ = std::max(top, row_ - lines);
}

void LinePainter::Finish() {
  // A row shown live but unchanged since still lacks its line end.
  if (rowDirty_ || liveShown_) {
    EmitRow(row_);
    rowDirty_ = false;
  }
  std::fflush(out_);
}

void LinePainter::EmitRow(int row) {
  std::string text = RowText(screen_, row);
  // This row already stands on the terminal's current line, so it is written over from the left
  // edge; printing it plainly would show it twice.
  if (terminal_ && liveShown_ && row == row_) {
    std::fputs("\r", out_);
    std::fputs(text.c_str(), out_);
    std::fputs("\x1b[K\n", out_);
  } else {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
  }
  // CursorMoved changes row_ only after its loop, so the first row printed clears this and the
  // rest go out plainly.
  if (row == row_) liveShown_ = false;
  if (terminal_) std::fflush(out_);
}

void LinePainter::ShowLiveRow() {
  std::string text = RowText(screen_, row_);
  std::fputs("\r", out_);
  std::fputs(text.c_str(), out_);
  // Erases what a longer earlier text left behind; without a line end the next call can write over
  // the same line.
  std::fputs("\x1b[K", out_);
  std::fflush(out_);
  liveShown_ = true;
  rowDirty_ = false;
}

}  // namespace velk::platform
