// The builder's screen toolkit on the text screen model.
#include "builder/toolkit.h"

#include <algorithm>

#include "common/dos_text.h"

namespace velk::builder {

namespace {

constexpr std::string_view kNotice = "Builds the configuration files of the VELK QWK-REP converter";

// The last five characters of a number right-aligned in five: a sixth
// character (the sign of -10000) is lost, as the table column allows no more.
std::string Number5(int64_t value) {
  std::string text = std::string(5, ' ') + common::DosNumber(value);
  return text.substr(text.size() - 5);
}

bool IsExtended(const std::string& key) { return key.size() == 2 && key[0] == '\0'; }

}  // namespace

Toolkit::Toolkit(platform::Platform& platform)
    : platform_(platform), console_(platform.screen, 5) {}

void Toolkit::StartUp() {
  platform::TextScreen& s = platform_.screen;
  saved_ = SavedCursor{s.CursorRow(), s.CursorColumn(), s.CursorStart(), s.CursorEnd()};
  s.Clear(kNormal);
  console_.SetAttribute(kNormal);
  console_.ConsolePrint(kTitle, true);
  console_.ConsolePrint(kNotice, true);
  console_.ConsolePrint(std::string(79, static_cast<char>(205)), true);
}

void Toolkit::ClearWorkArea() {
  platform_.screen.ScrollUp(3, 0, 24, 79, 0, kNormal);
  console_.MoveCursor(4, 1);
}

void Toolkit::PrintAt(int row, int column, std::string_view text, bool newline) {
  console_.MoveCursor(row, column);
  console_.ConsolePrint(text, newline);
}

std::string Toolkit::ReadKey() {
  platform_.painter.Present();
  return platform_.keyboard.WaitKey();
}

void Toolkit::EditField(std::string& value, int& width, std::string& key) {
  if (width < 1) return;
  platform::TextScreen& s = platform_.screen;
  const int row = console_.Row();
  const int column = console_.Column();
  if (column + width > 81) width = 81 - column;
  const size_t w = static_cast<size_t>(width);

  std::string buffer = value.substr(0, w);
  size_t p = std::min(buffer.size() + 1, w);  // cursor index, from 1
  bool insert = false;

  console_.WriteAt(std::string(w, ' '), row, column);
  console_.WriteAt(buffer, row, column);

  std::string k;
  for (;;) {
    if (insert) {
      s.SetCursorShape(0, 7);
    } else {
      s.SetCursorShape(6, 7);
    }
    s.SetCursorVisible(true);
    console_.MoveCursor(row, column + static_cast<int>(p) - 1);
    k = ReadKey();

    bool done = false;
    if (k == keys::kHome) {
      p = 1;
    } else if (k == keys::kEnd) {
      p = common::TrimRight(buffer).size() + 1;
    } else if (k == keys::kLeft) {
      if (p > 1) {
        --p;
      } else {
        platform_.painter.Beep();
      }
    } else if (k == keys::kRight) {
      if (p < w) {
        ++p;
      } else {
        platform_.painter.Beep();
      }
    } else if (k == keys::kIns) {
      insert = !insert;
    } else if (k == keys::kDel) {
      if (p <= buffer.size()) buffer.erase(p - 1, 1);
    } else if (k == keys::kCtrlEnd) {
      if (p <= buffer.size()) buffer.resize(p - 1);
    } else if (k == keys::kBackspace) {
      if (p > 1) {
        if (p - 1 <= buffer.size()) buffer.erase(p - 2, 1);
        --p;
      } else {
        platform_.painter.Beep();
      }
    } else if (k == keys::kTab || k == keys::kEnter || k == keys::kEsc || IsExtended(k)) {
      done = true;
    } else if (k.size() == 1) {
      if (buffer.size() < p) buffer.resize(p, ' ');
      if (insert) {
        buffer.insert(p - 1, 1, k[0]);
      } else {
        buffer[p - 1] = k[0];
      }
      ++p;
    }
    // Anything else (an empty or malformed key string) changes nothing.
    if (done) break;

    if (p > w) p = w;
    s.SetCursorVisible(false);
    std::string shown = buffer.substr(0, w);
    shown.resize(w, ' ');
    console_.WriteAt(shown, row, column);
  }

  // Esc keeps the caller's value, although the field still shows the edit.
  if (k != keys::kEsc) value = std::string(common::TrimRight(buffer.substr(0, w)));
  s.SetCursorShape(0, 7);
  key = k;
}

void Toolkit::ScrollPairWindow(int direction, int topRow, int leftColumn) {
  const int top = topRow - 1;
  const int bottom = topRow + 7;
  const int left = leftColumn;
  const int right = leftColumn + 47;
  if (direction == 0) {
    platform_.screen.ScrollUp(top, left, bottom, right, 1, kNormal);
  } else {
    platform_.screen.ScrollDown(top, left, bottom, right, 1, kNormal);
  }
}

void Toolkit::DrawPairRow(const NodeConferenceTable& table, size_t position) {
  if (position >= table.size()) return;
  const NodeConference& e = table[position];
  std::string row;
  row += ' ';
  row += e.netMark;
  row += ' ';
  row += static_cast<char>(179);
  row += Number5(e.number) + ' ' + static_cast<char>(179);
  row += ' ' + common::FitField(e.name, kNameWidth) + ' ' + static_cast<char>(186);
  row += ' ' + common::FitField(e.hostName, kNameWidth) + ' ' + static_cast<char>(179);
  row += (e.hostNumber > -1 ? Number5(e.hostNumber) : std::string(5, ' ')) + ' ';
  console_.ConsolePrint(row, false);
}

std::string KeepLongValue(const std::string& stored, const std::string& edited, int width) {
  const size_t w = static_cast<size_t>(std::max(width, 0));
  if (stored.size() > w && edited == common::TrimRight(std::string_view(stored).substr(0, w))) {
    return stored;
  }
  return edited;
}

void Toolkit::RestoreSavedCursor() {
  platform::TextScreen& s = platform_.screen;
  s.SetCursor(saved_.row, saved_.column);
  s.SetCursorShape(saved_.start, saved_.end);
}

void Toolkit::QuitBuilder() {
  platform::TextScreen& s = platform_.screen;
  const int row = s.CursorRow();
  const int column = s.CursorColumn();
  RestoreSavedCursor();
  s.SetCursor(row, column);
  s.SetCursorVisible(true);
  platform_.painter.Present();
}

}  // namespace velk::builder
