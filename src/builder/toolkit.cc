// The builder's screen toolkit on the text screen model.
#include "builder/toolkit.h"

#include <algorithm>

#include "common/dos_text.h"

namespace velk::builder {

namespace {

// Draws the builder's screens into the text screen model and turns key strings into field edits.
// Text goes through the console in the current colour and is presented to the user when ReadKey
// waits or QuitBuilder ends the run. StartUp has to come first, because it records the cursor that
// RestoreSavedCursor and QuitBuilder rely on. Positions count from 1, except in direct calls to
// the screen model, which count from 0.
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
  platform::TextScreen& textScreen = platform_.screen;
  // Taken before anything is printed, since printing moves the cursor.
  saved_ = SavedCursor{textScreen.CursorRow(), textScreen.CursorColumn(), textScreen.CursorStart(),
                       textScreen.CursorEnd()};
  textScreen.Clear(kNormal);
  console_.SetAttribute(kNormal);
  console_.ConsolePrint(kTitle, true);
  console_.ConsolePrint(kNotice, true);
  console_.ConsolePrint(std::string(79, static_cast<char>(205)), true);
}

void Toolkit::ClearWorkArea() {
  // A line count of 0 blanks the whole window, as in the BIOS. Rows 3 to 24 from 0 are rows 4 to
  // 25 on screen, so the three title rows stay.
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
  platform::TextScreen& textScreen = platform_.screen;
  const int row = console_.Row();
  const int column = console_.Column();
  // Column 80 is the last usable cell: a field of 50 at column 40 is cut to 41 cells, and the
  // caller sees the new width.
  if (column + width > 81) width = 81 - column;
  const size_t cells = static_cast<size_t>(width);

  std::string buffer = value.substr(0, cells);
  // The cursor starts behind the text but never outside the field: 4 for three characters in a
  // field of 50, 50 when the field is full.
  size_t cursor = std::min(buffer.size() + 1, cells);  // cursor index, from 1
  bool insert = false;

  console_.WriteAt(std::string(cells, ' '), row, column);
  console_.WriteAt(buffer, row, column);

  std::string pressed;
  for (;;) {
    if (insert) {
      textScreen.SetCursorShape(0, 7);
    } else {
      textScreen.SetCursorShape(6, 7);
    }
    textScreen.SetCursorVisible(true);
    console_.MoveCursor(row, column + static_cast<int>(cursor) - 1);
    pressed = ReadKey();

    bool done = false;
    if (pressed == keys::kHome) {
      cursor = 1;
    } else if (pressed == keys::kEnd) {
      // May point one past a full field; the clamp after the key tests brings it back to the last
      // cell.
      cursor = common::TrimRight(buffer).size() + 1;
    } else if (pressed == keys::kLeft) {
      if (cursor > 1) {
        --cursor;
      } else {
        platform_.painter.Beep();
      }
    } else if (pressed == keys::kRight) {
      if (cursor < cells) {
        ++cursor;
      } else {
        platform_.painter.Beep();
      }
    } else if (pressed == keys::kIns) {
      insert = !insert;
    } else if (pressed == keys::kDel) {
      if (cursor <= buffer.size()) buffer.erase(cursor - 1, 1);
    } else if (pressed == keys::kCtrlEnd) {
      if (cursor <= buffer.size()) buffer.resize(cursor - 1);
    } else if (pressed == keys::kBackspace) {
      if (cursor > 1) {
        // With the cursor more than one cell past the text there is nothing to erase, so it just
        // moves left.
        if (cursor - 1 <= buffer.size()) buffer.erase(cursor - 2, 1);
        --cursor;
      } else {
        platform_.painter.Beep();
      }
    } else if (pressed == keys::kTab || pressed == keys::kEnter || pressed == keys::kEsc ||
               IsExtended(pressed)) {
      done = true;
    } else if (pressed.size() == 1) {
      // The cursor can stand beyond the text, so the gap is filled with blanks before the
      // character is placed. Typing at cell 5 after "AB" gives two blanks between.
      if (buffer.size() < cursor) buffer.resize(cursor, ' ');
      if (insert) {
        // Inserting can make the buffer longer than the field; the surplus is not shown and is cut
        // off when the value is stored.
        buffer.insert(cursor - 1, 1, pressed[0]);
      } else {
        buffer[cursor - 1] = pressed[0];
      }
      ++cursor;
    }
    // Anything else (an empty or malformed key string) changes nothing.
    if (done) break;

    if (cursor > cells) cursor = cells;
    textScreen.SetCursorVisible(false);
    std::string shown = buffer.substr(0, cells);
    shown.resize(cells, ' ');
    console_.WriteAt(shown, row, column);
  }

  // Esc keeps the caller's value, although the field still shows the edit.
  if (pressed != keys::kEsc) value = std::string(common::TrimRight(buffer.substr(0, cells)));
  textScreen.SetCursorShape(0, 7);
  key = pressed;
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
  const NodeConference& entry = table[position];
  std::string row;
  row += ' ';
  row += entry.netMark;
  row += ' ';
  row += static_cast<char>(179);
  row += Number5(entry.number) + ' ' + static_cast<char>(179);
  row += ' ' + common::FitField(entry.name, kNameWidth) + ' ' + static_cast<char>(186);
  row += ' ' + common::FitField(entry.hostName, kNameWidth) + ' ' + static_cast<char>(179);
  // Host number 0 is a real conference and is printed; only a negative number, meaning not paired,
  // leaves the column blank.
  row += (entry.hostNumber > -1 ? Number5(entry.hostNumber) : std::string(5, ' ')) + ' ';
  console_.ConsolePrint(row, false);
}

std::string KeepLongValue(const std::string& stored, const std::string& edited, int width) {
  const size_t cells = static_cast<size_t>(std::max(width, 0));
  // The comparison trims because EditField returns trimmed text. With 60 characters stored and a
  // width of 50, leaving the first 50 as shown keeps all 60, while changing one of them leaves
  // just the edited text.
  if (stored.size() > cells &&
      edited == common::TrimRight(std::string_view(stored).substr(0, cells))) {
    return stored;
  }
  return edited;
}

void Toolkit::RestoreSavedCursor() {
  platform::TextScreen& textScreen = platform_.screen;
  textScreen.SetCursor(saved_.row, saved_.column);
  textScreen.SetCursorShape(saved_.start, saved_.end);
}

void Toolkit::QuitBuilder() {
  platform::TextScreen& textScreen = platform_.screen;
  const int row = textScreen.CursorRow();
  const int column = textScreen.CursorColumn();
  RestoreSavedCursor();
  // Restoring also moved the cursor to its start-up position; this puts it back where the caller
  // left it, so only the shape is restored.
  textScreen.SetCursor(row, column);
  textScreen.SetCursorVisible(true);
  // No ReadKey follows on the way out, so the last state has to be presented here.
  platform_.painter.Present();
}

}  // namespace velk::builder
