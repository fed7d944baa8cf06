// Reading the screen model the way a user reads the screen: rows from 1,
// trailing blanks dropped.
#pragma once

#include <string>

#include "platform/text_screen.h"

namespace velk::test_support {

/// A row's text from row 1, trailing blanks dropped.
inline std::string RowText(const platform::TextScreen& s, int row) {
  std::string r = s.RowBytes(row - 1);
  size_t end = r.find_last_not_of(' ');
  return end == std::string::npos ? "" : r.substr(0, end + 1);
}

/// All 25 rows, each ended by a newline.
inline std::string ScreenText(const platform::TextScreen& s) {
  std::string all;
  for (int r = 1; r <= platform::TextScreen::kRows; ++r) all += RowText(s, r) + "\n";
  return all;
}

}  // namespace velk::test_support
