// The builder's screen toolkit: start-up, colours, key strings, the work
// area, the field editor, the pairing table's rows and window, and the way
// out. Rows and columns count from 1 here, as the user sees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "builder/state.h"
#include "common/console.h"
#include "platform/platform.h"

namespace velk::builder {

/// Normal text: light grey on black.
inline constexpr uint8_t kNormal = 0x07;
/// Input fields and the highlighted table row: black on light grey.
inline constexpr uint8_t kField = 0x70;

/// DOS key strings: one byte for an ordinary key, byte 0 and the scan code
/// for an extended key.
namespace keys {
inline const std::string kEsc = "\x1b";
inline const std::string kEnter = "\r";
inline const std::string kTab = "\t";
inline const std::string kBackspace = "\b";
inline const std::string kSpace = " ";
inline const std::string kF1{'\0', 59};
inline const std::string kF10{'\0', 68};
inline const std::string kUp{'\0', 72};
inline const std::string kDown{'\0', 80};
inline const std::string kPgUp{'\0', 73};
inline const std::string kPgDn{'\0', 81};
inline const std::string kHome{'\0', 71};
inline const std::string kEnd{'\0', 79};
inline const std::string kLeft{'\0', 75};
inline const std::string kRight{'\0', 77};
inline const std::string kIns{'\0', 82};
inline const std::string kDel{'\0', 83};
inline const std::string kCtrlEnd{'\0', 117};
}  // namespace keys

/// The cursor as found at start-up, BIOS counting (from 0).
struct SavedCursor {
  int row = 0;
  int column = 0;
  int start = 6;
  int end = 7;
};

/// The screen operations every builder screen is made of.
class Toolkit {
 public:
  /// Writes through a console whose scrolling window is rows 5 to 25.
  explicit Toolkit(platform::Platform& platform);

  /// Takes the saved cursor, clears the screen and draws the title block.
  void StartUp();
  /// Blanks rows 4 to 25 in normal colours; cursor to row 4, column 1.
  void ClearWorkArea();
  /// Edits `value` in a field of `width` cells from the cursor on, in the
  /// current colour. A width below 1 returns at once, touching nothing. A
  /// field that would pass column 80 is narrowed, and `width` with it. `key`
  /// gets the key that ended the edit; `value` changes unless that is Esc.
  void EditField(std::string& value, int& width, std::string& key);
  /// Scrolls the 9 x 48 window below `topRow` by one line: up for direction
  /// 0, down for 1. `leftColumn` is taken as the BIOS takes it, so the
  /// window starts one screen column to its right.
  void ScrollPairWindow(int direction, int topRow, int leftColumn);
  /// Writes the 49-character list row of `position` at the cursor in the
  /// current colour.
  void DrawPairRow(const NodeConferenceTable& table, size_t position);
  /// Gives the user back the cursor as it was found (shape, visible) where
  /// it stands now. The caller then ends the run with Next::kQuit.
  void QuitBuilder();
  /// Puts the cursor back where and as it was at start-up.
  void RestoreSavedCursor();

  /// Shows the model, then waits for the next key string.
  std::string ReadKey();
  /// Sets the current colour.
  void SetColour(uint8_t attribute) { console_.SetAttribute(attribute); }
  /// Moves the cursor (from 1).
  void MoveTo(int row, int column) { console_.MoveCursor(row, column); }
  /// Moves the cursor, then prints at it.
  void PrintAt(int row, int column, std::string_view text, bool newline);
  /// Prints at the cursor.
  void Print(std::string_view text, bool newline) { console_.ConsolePrint(text, newline); }
  void ShowCursor(bool visible) { platform_.screen.SetCursorVisible(visible); }

  common::Console& console() { return console_; }
  platform::Platform& platform() { return platform_; }
  platform::TextScreen& screen() { return platform_.screen; }

 private:
  platform::Platform& platform_;
  common::Console console_;
  SavedCursor saved_;
};

/// What an edit of `stored` in a field of `width` cells leaves: `edited`,
/// unless the field only showed the start of a longer value and was left as
/// shown; the whole value then stays (a value read from a file may be
/// longer than its field).
std::string KeepLongValue(const std::string& stored, const std::string& edited, int width);

/// The title line on row 1.
inline constexpr std::string_view kTitle = "VELKCFG UTILITY - Version 1.00";

}  // namespace velk::builder
