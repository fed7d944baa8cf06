// ASCII letter case: only A to Z and a to z change.
#include "platform/ascii.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

TEST(AsciiCase, OnlyTheAsciiLettersChange) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  for (const Case& c : {
           Case{"HTTPS", "https", "HTTPS"},
           Case{"Ftp://Host.Example", "ftp://host.example", "FTP://HOST.EXAMPLE"},
           // "@" and "[" sit beside "A" and "Z"; "`" and "{" beside "a" and "z".
           Case{"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
           // CP437 and UTF-8 bytes above 127 pass as they are.
           Case{"\x8e\xc3\x84\x9a", "\x8e\xc3\x84\x9a", "\x8e\xc3\x84\x9a"},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(AsciiLowerCase(c.text), c.lower) << c.text;
    EXPECT_EQ(AsciiUpperCase(c.text), c.upper) << c.text;
  }
}

}  // namespace
}  // namespace velk::platform
