// The converter's line output: rows as the cursor leaves them.
#include "platform/line_painter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/console.h"

namespace velk::platform {
namespace {

class LinePainterTest : public ::testing::Test {
 protected:
  std::string Output() {
    std::fflush(out_);
    return std::string(buf_, len_);
  }
  void TearDown() override {
    std::fclose(out_);
    std::free(buf_);
  }

  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* out_ = open_memstream(&buf_, &len_);
  TextScreen screen_;
};

TEST_F(LinePainterTest, PlainLinesOffATerminal) {
  {
    LinePainter painter(screen_, out_, false);
    common::Console con(screen_, 1);
    con.ConsolePrint("Unpacking X.QWK ... ", false);
    con.ConsolePrint("", true);
    con.ConsolePrint("Creating N.MSG -- Processing conference ", false);
    int row = con.Row();
    int col = con.Column();
    con.ConsolePrint("5", false);
    con.MoveCursor(row, col);
    con.ConsolePrint("12", false);
    con.ConsolePrint("", true);
    con.ConsolePrint(std::string("\xcd\x01", 2), true);
    for (int i = 0; i < 30; ++i) con.ConsolePrint("line " + std::to_string(i), true);
    con.ConsolePrint("open", false);
  }
  std::string expected =
      "Unpacking X.QWK ...\nCreating N.MSG -- Processing conference 12\n\u2550\u263A\n";
  for (int i = 0; i < 30; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "open\n";  // the row in progress is finished at the end
  EXPECT_EQ(Output(), expected);
  EXPECT_EQ(Output().find('\x1b'), std::string::npos);
}

TEST_F(LinePainterTest, RowInProgressIsRedrawnOnATerminal) {
  LinePainter painter(screen_, out_, true);
  common::Console con(screen_, 1);
  con.ConsolePrint("conf ", false);
  con.ConsolePrint("7", false);
  con.ConsolePrint("", true);
  EXPECT_EQ(Output(), "\rconf\x1b[K\rconf 7\x1b[K\rconf 7\x1b[K\n");
}

}  // namespace
}  // namespace velk::platform
