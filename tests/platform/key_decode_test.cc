// Terminal keys to DOS key strings, and the painter's colour and cursor
// choices, without a terminal.
#include "platform/key_decode.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/curses_painter.h"

namespace velk::platform {
namespace {

std::string Ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }
std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// A code above the fixed ones, as curses hands out for terminfo's kEND5.
constexpr int kCtrlEnd = KEY_MAX + 7;

struct Case {
  const char* what;
  int code;
  KeyInput kind;
  std::optional<std::string> expected;
};

TEST(DecodeKey, MapsTerminalKeysToDosKeyStrings) {
  const KeyInput key = KeyInput::kKeyCode;
  const KeyInput chr = KeyInput::kCharacter;
  const Case cases[] = {
      {"Enter", '\r', chr, Byte(13)},
      {"Enter as LF", '\n', chr, Byte(13)},
      {"keypad Enter", KEY_ENTER, key, Byte(13)},
      {"Tab", '\t', chr, Byte(9)},
      {"Esc", 27, chr, Byte(27)},
      {"Backspace 127", 127, chr, Byte(8)},
      {"Backspace 8", 8, chr, Byte(8)},
      {"Backspace key code", KEY_BACKSPACE, key, Byte(8)},
      {"Spacebar", ' ', chr, Byte(32)},
      {"letter", 'a', chr, Byte('a')},
      {"control character", 1, chr, Byte(1)},
      {"F1", KEY_F(1), key, Ext(59)},
      {"F5", KEY_F(5), key, Ext(63)},
      {"F10", KEY_F(10), key, Ext(68)},
      {"F11", KEY_F(11), key, Ext(133)},
      {"F12", KEY_F(12), key, Ext(134)},
      {"Home", KEY_HOME, key, Ext(71)},
      {"Up", KEY_UP, key, Ext(72)},
      {"PgUp", KEY_PPAGE, key, Ext(73)},
      {"Left", KEY_LEFT, key, Ext(75)},
      {"Right", KEY_RIGHT, key, Ext(77)},
      {"End", KEY_END, key, Ext(79)},
      {"Down", KEY_DOWN, key, Ext(80)},
      {"PgDn", KEY_NPAGE, key, Ext(81)},
      {"Ins", KEY_IC, key, Ext(82)},
      {"Del", KEY_DC, key, Ext(83)},
      {"Ctrl-End", kCtrlEnd, key, Ext(117)},
      {"keypad Home", KEY_A1, key, Ext(71)},
      {"keypad PgDn", KEY_C3, key, Ext(81)},
      {"e acute", 0xE9, chr, Byte(0x82)},
      {"box rule", 0x2550, chr, Byte(205)},
      {"check mark glyph", 0x221A, chr, Byte(251)},
      {"euro sign has no byte", 0x20AC, chr, std::nullopt},
      {"C1 control has no byte", 0x85, chr, std::nullopt},
      {"NUL would read as half an extended key", 0, chr, std::nullopt},
      {"unknown key code", KEY_MOUSE, key, std::nullopt},
      {"F13 is no PC key", KEY_F(13), key, std::nullopt},
      // A wide character equal in value to a key code is still a character.
      {"character with a key code's value", KEY_UP, chr, std::nullopt},
      {"U+0100 is not F-key 0", 0x100, chr, std::nullopt},
  };
  const DynamicKeyCodes dynamic{kCtrlEnd};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeKey(c.code, c.kind, dynamic), c.expected);
  }
}

TEST(DecodeKey, WithoutCtrlEndTheDynamicCodeMeansNothing) {
  EXPECT_EQ(DecodeKey(kCtrlEnd, KeyInput::kKeyCode, DynamicKeyCodes{}), std::nullopt);
  // A terminal without the key must not turn code -1 or 0 into it.
  EXPECT_EQ(DecodeKey(-1, KeyInput::kKeyCode, DynamicKeyCodes{}), std::nullopt);
}

// What each escape sequence taken besides the terminal's entry means to the
// builder, by family: the codes must decode to the key the terminals send
// the sequence for.
TEST(AlternateKeySequences, EachSequenceIsTheKeyItsTerminalsSendItFor) {
  const std::map<std::string, std::string> expected = {
      {"\033OM", Byte(13)},  // keypad Enter, application mode
      {"\033[1~", Ext(71)},  // VT220 Home
      {"\033[4~", Ext(79)},  // VT220 End
      {"\033[H", Ext(71)},   // xterm Home
      {"\033[F", Ext(79)},   // xterm End
      {"\033OH", Ext(71)},   // xterm Home, application mode
      {"\033OF", Ext(79)},   // xterm End, application mode
      {"\033[7~", Ext(71)},  // rxvt Home
      {"\033[8~", Ext(79)},  // rxvt End
      {"\033[2~", Ext(82)},  // Ins
      {"\033[3~", Ext(83)},  // Del
      {"\033[5~", Ext(73)},  // PgUp
      {"\033[6~", Ext(81)},  // PgDn
      {"\033[A", Ext(72)},   {"\033[B", Ext(80)}, {"\033[C", Ext(77)},
      {"\033[D", Ext(75)},   {"\033OA", Ext(72)}, {"\033OB", Ext(80)},
      {"\033OC", Ext(77)},   {"\033OD", Ext(75)}, {"\033OP", Ext(59)},  // F1, VT100
      {"\033[11~", Ext(59)},                                            // F1, rxvt and old xterm
      {"\033[21~", Ext(68)},                                            // F10
  };
  std::map<std::string, std::string> table;
  for (const KeySequence& k : AlternateKeySequences()) {
    SCOPED_TRACE(k.sequence + 1);
    std::optional<std::string> key = DecodeKey(k.code, KeyInput::kKeyCode, DynamicKeyCodes{});
    ASSERT_TRUE(key.has_value()) << "a sequence the builder would not know";
    EXPECT_TRUE(table.emplace(k.sequence, *key).second) << "listed twice";
  }
  EXPECT_EQ(table, expected);
}

TEST(AttributeColours, PcColoursBecomeCursesColours) {
  struct ColourCase {
    int attribute;
    TerminalColours expected;
  };
  for (const ColourCase& c : {
           ColourCase{0x07, {COLOR_WHITE, COLOR_BLACK, false}},
           ColourCase{0x70, {COLOR_BLACK, COLOR_WHITE, false}},
           ColourCase{0x1E, {COLOR_YELLOW, COLOR_BLUE, true}},
           ColourCase{0x4B, {COLOR_CYAN, COLOR_RED, true}},
           ColourCase{0xF0, {COLOR_BLACK, COLOR_WHITE, false}},  // blink bit dropped
           ColourCase{0x25, {COLOR_MAGENTA, COLOR_GREEN, false}},
       }) {
    SCOPED_TRACE(testing::Message() << "attribute " << std::hex << c.attribute);
    EXPECT_EQ(AttributeColours(static_cast<uint8_t>(c.attribute)), c.expected);
  }
}

TEST(CursorVisibility, ShapeSelectsBlockUnderlineOrHidden) {
  EXPECT_EQ(CursorVisibility(true, 0, 7), 2);     // insert mode
  EXPECT_EQ(CursorVisibility(true, 6, 7), 1);     // overwrite mode
  EXPECT_EQ(CursorVisibility(false, 0, 7), 0);    // hidden by the model
  EXPECT_EQ(CursorVisibility(true, 0x20, 0), 0);  // the BIOS hide bit
}

}  // namespace
}  // namespace velk::platform
