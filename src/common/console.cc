// Console output with the DOS programs' own cursor arithmetic.
#include "common/console.h"

#include <algorithm>

namespace velk::common {

using platform::TextScreen;

Console::Console(TextScreen& screen, int firstScrollRow)
    : screen_(screen), firstScrollRow_(firstScrollRow) {}

void Console::WriteAt(std::string_view text, int row, int column) {
  // Linear cell index from row 1, column 1; the model drops what lies past
  // the last cell.
  long index = static_cast<long>(row - 1) * TextScreen::kColumns + (column - 1);
  for (char c : text) {
    if (index >= 0) {
      screen_.Put(static_cast<int>(index / TextScreen::kColumns),
                  static_cast<int>(index % TextScreen::kColumns), static_cast<uint8_t>(c),
                  attribute_);
    }
    ++index;
  }
}

void Console::MoveCursor(int row, int column) {
  if (lines_ != nullptr && row == Row() && column >= 1)
    openColumn_ = static_cast<size_t>(column - 1);
  Place(row, column);
}

void Console::PrintWholeLine(std::string_view text, bool newline) {
  if (progress_ && newline && !text.empty()) {
    lines_->WholeLine(text);
    return;
  }
  if (open_.size() < openColumn_) open_.resize(openColumn_, ' ');
  open_.replace(openColumn_, std::min(text.size(), open_.size() - openColumn_), text);
  openColumn_ += text.size();
  if (!newline) return;
  size_t end = open_.find_last_not_of(' ');
  open_.resize(end == std::string::npos ? 0 : end + 1);
  lines_->WholeLine(open_);
  open_.clear();
  openColumn_ = 0;
  progress_ = false;
}

void Console::ConsolePrint(std::string_view text, bool newline) {
  if (lines_ != nullptr) PrintWholeLine(text, newline);
  ScrollIfAtBottom();
  int r = Row();
  int c = Column();
  WriteAt(text, r, c);
  if (newline) {
    Place(r + 1, 1);
  } else {
    long n = c + static_cast<long>(text.size());
    if (n <= TextScreen::kColumns) {
      Place(r, static_cast<int>(n));
    } else {
      // Texts running past the next row leave the cursor at the cell after
      // their end, clamped to the screen.
      long over = n - 1;
      Place(r + static_cast<int>(over / TextScreen::kColumns),
            static_cast<int>(over % TextScreen::kColumns) + 1);
    }
  }
  ScrollIfAtBottom();
}

void Console::ScrollIfAtBottom() {
  if (Row() < TextScreen::kRows) return;
  screen_.ScrollUp(firstScrollRow_ - 1, 0, TextScreen::kRows - 1, TextScreen::kColumns - 1, 1,
                   0x07);
  Place(TextScreen::kRows - 1, Column());
}

}  // namespace velk::common
