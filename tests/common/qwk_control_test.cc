// The QWK ID of a CONTROL.DAT and the advice lines built around it.
#include "common/qwk_control.h"

#include <gtest/gtest.h>

namespace velk::common {
namespace {

// Lines 1 to 4 of a CONTROL.DAT, each ended by `eol`.
std::string FirstLines(const std::string& eol = "\r\n") {
  return "Test Board" + eol + "Town" + eol + "555" + eol + "Sysop, Sysop" + eol;
}

TEST(ReadControlQwkId, TableOfLineFive) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"usual line", FirstLines() + "0000,VERT\r\n06-01-2026\r\n", "VERT"},
      {"blanks around the ID", FirstLines() + "0000,  vert \r\n", "vert"},
      {"lines ended by LF alone", FirstLines("\n") + "0000,VERT\n", "VERT"},
      {"a second comma stays in the ID", FirstLines() + "0000,VERT,X\r\n", "VERT,X"},
      {"no comma", FirstLines() + "VERT\r\n", std::nullopt},
      {"blank behind the comma", FirstLines() + "0000,  \r\n", std::nullopt},
      {"blank line 5", FirstLines() + "\r\n", std::nullopt},
      {"short file", FirstLines(), std::nullopt},
      {"byte 26 before line 5",
       FirstLines() + "\x1a"
                      "0000,VERT\r\n",
       std::nullopt},
      {"empty file", "", std::nullopt},
      {"long line cut to the limit", FirstLines() + "0000," + std::string(100000, 'Q') + "\r\n",
       std::string(kQwkIdLimit, 'Q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadControlQwkId(c.bytes), c.id);
  }
}

TEST(SameQwkId, LetterCaseAside) {
  EXPECT_TRUE(SameQwkId("VERT", "vert"));
  EXPECT_TRUE(SameQwkId("Vert", "VERT"));
  EXPECT_FALSE(SameQwkId("VERT", "VERTX"));
  EXPECT_FALSE(SameQwkId("VERT", ""));
  // Only a to z change case: code page 437 letters are kept apart.
  EXPECT_FALSE(SameQwkId("\x84", "\x8e"));
}

TEST(QwkIdWarning, NamesTheIdAndStaysWithinTheScreen) {
  std::array<std::string, 2> lines = QwkIdWarning("VERT");
  EXPECT_EQ(lines[0], "WARNING!  The hub's QWK ID is VERT, not the host packet name.");
  EXPECT_EQ(lines[1], "The hub will refuse REP packets named otherwise.");
  // The longest ID the reader gives fits from column 10 of the screen.
  for (const std::string& line : QwkIdWarning(std::string(40, 'Q'))) EXPECT_LE(line.size(), 70u);
  // The hint fits from column 20, beside the other likely causes.
  for (const std::string& line : ControlFilesOffHint("ABCDEFGH")) EXPECT_LE(line.size(), 60u);
  EXPECT_EQ(ControlFilesOffHint("VERT")[2], "or put 0 CONTROL ON into VERT.CTL; the next outbound");
}

}  // namespace
}  // namespace velk::common
