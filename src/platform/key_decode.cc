// Curses key codes and typed characters to DOS key strings, in one table;
// beside it the escape sequences taken as keys.
#include "platform/key_decode.h"

#include <curses.h>

#include <cstdint>

#include "platform/cp437.h"

namespace velk::platform {
namespace {

struct ExtendedKey {
  int code;
  uint8_t scan;
};

// BIOS scan codes of the extended keys; the keypad's corner keys act as the
// keys printed on them.
constexpr ExtendedKey kExtendedKeys[] = {
    {KEY_F(1), 59},   {KEY_F(2), 60},   {KEY_F(3), 61}, {KEY_F(4), 62}, {KEY_F(5), 63},
    {KEY_F(6), 64},   {KEY_F(7), 65},   {KEY_F(8), 66}, {KEY_F(9), 67}, {KEY_F(10), 68},
    {KEY_F(11), 133}, {KEY_F(12), 134}, {KEY_HOME, 71}, {KEY_FIND, 71}, {KEY_A1, 71},
    {KEY_UP, 72},     {KEY_PPAGE, 73},  {KEY_A3, 73},   {KEY_LEFT, 75}, {KEY_RIGHT, 77},
    {KEY_END, 79},    {KEY_SELECT, 79}, {KEY_C1, 79},   {KEY_DOWN, 80}, {KEY_NPAGE, 81},
    {KEY_C3, 81},     {KEY_IC, 82},     {KEY_DC, 83},   {KEY_BTAB, 15},
};

constexpr KeySequence kAlternateSequences[] = {
    {"\033OM", KEY_ENTER},  {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END},   {"\033[H", KEY_HOME},
    {"\033[F", KEY_END},    {"\033OH", KEY_HOME},  {"\033OF", KEY_END},    {"\033[7~", KEY_HOME},
    {"\033[8~", KEY_END},   {"\033[2~", KEY_IC},   {"\033[3~", KEY_DC},    {"\033[5~", KEY_PPAGE},
    {"\033[6~", KEY_NPAGE}, {"\033[A", KEY_UP},    {"\033[B", KEY_DOWN},   {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},   {"\033OA", KEY_UP},    {"\033OB", KEY_DOWN},   {"\033OC", KEY_RIGHT},
    {"\033OD", KEY_LEFT},   {"\033OP", KEY_F(1)},  {"\033[11~", KEY_F(1)}, {"\033[21~", KEY_F(10)},
};

std::string Extended(uint8_t scan) { return std::string{'\0', static_cast<char>(scan)}; }
std::string Ordinary(uint8_t byte) { return std::string(1, static_cast<char>(byte)); }

}  // namespace

std::optional<std::string> DecodeKey(int code, KeyInput kind, const DynamicKeyCodes& dynamic) {
  if (kind == KeyInput::kKeyCode) {
    if (dynamic.ctrlEnd > 0 && code == dynamic.ctrlEnd) return Extended(117);
    // The terminal's own backspace key may arrive as a key code.
    if (code == KEY_BACKSPACE) return Ordinary(8);
    if (code == KEY_ENTER) return Ordinary(13);
    for (const ExtendedKey& k : kExtendedKeys) {
      if (k.code == code) return Extended(k.scan);
    }
    return std::nullopt;
  }
  if (code < 0) return std::nullopt;
  // A lone byte 0 would read as the first half of an extended key.
  if (code == 0) return std::nullopt;
  // Backspace arrives as 8 or 127, depending on the terminal.
  if (code == 127) return Ordinary(8);
  // With the newline mapping off Enter is CR; some terminals still send LF.
  if (code == '\n') return Ordinary(13);
  if (code < 0x80) return Ordinary(static_cast<uint8_t>(code));
  if (std::optional<uint8_t> byte = UnicodeToCp437(static_cast<char32_t>(code))) {
    return Ordinary(*byte);
  }
  return std::nullopt;
}

std::span<const KeySequence> AlternateKeySequences() { return kAlternateSequences; }

}  // namespace velk::platform
