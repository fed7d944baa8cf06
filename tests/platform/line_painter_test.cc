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

// Off a terminal the console's lines are printed whole, as they are
// written: never wrapped or cut at 80 columns, and a line printed while the
// conference number is rewritten in place never runs into that line.
TEST_F(LinePainterTest, WholeLinesOffATerminal) {
  const std::string path = "/VERY/LONG/PACKET/PATH/" + std::string(70, 'P') + "\\HOSTPKT.QWK";
  {
    LinePainter painter(screen_, out_, false);
    ASSERT_TRUE(painter.TakesWholeLines());
    common::Console con(screen_, 1);
    con.SendWholeLinesTo(&painter);
    con.ConsolePrint("Unpacking " + path + " ... ", false);
    con.ConsolePrint("Packet net status verified", true);
    con.ConsolePrint("", true);
    con.ConsolePrint("Creating N.MSG -- Processing conference ", false);
    con.MarkProgressLine();
    int col = con.Column();
    con.ConsolePrint("101", false);
    con.ConsolePrint("Conf 101 does not have net status from host", true);
    con.MoveCursor(con.Row(), col);
    con.ConsolePrint("12 ", false);
    con.MoveCursor(con.Row(), col + 2);
    con.ConsolePrint("", true);
    con.ConsolePrint(std::string("\xcd\x01", 2), true);
    for (int i = 0; i < 30; ++i) con.ConsolePrint("line " + std::to_string(i), true);
    con.ConsolePrint(std::string(80, '\xcd'), true);
    con.ConsolePrint("VELK 2.10", true);
  }
  std::string expected = "Unpacking " + path + " ... Packet net status verified\n\n" +
                         "Conf 101 does not have net status from host\n"
                         "Creating N.MSG -- Processing conference 12\n\u2550\u263A\n";
  for (int i = 0; i < 30; ++i) expected += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 80; ++i) expected += "\u2550";
  expected += "\nVELK 2.10\n";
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
