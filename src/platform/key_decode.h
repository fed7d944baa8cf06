// Turns what ncurses reads (a key code or a typed character) into the DOS
// key strings the builder compares: one byte for an ordinary key, byte 0 and
// the BIOS scan code for an extended key. No terminal is needed here.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace velk::platform {

/// What one read of the keyboard delivered.
enum class KeyInput {
  kKeyCode,    ///< a curses key code (KEY_UP, KEY_F(1), a terminfo-defined code)
  kCharacter,  ///< a typed character, as a Unicode code point
};

/// Key codes that curses assigns only at start-up, from the terminal's entry.
struct DynamicKeyCodes {
  /// The code bound to Ctrl-End (terminfo kEND5); -1 when the terminal has none.
  int ctrlEnd = -1;
};

/// The DOS key string of one read, or nothing for a key the builder does not
/// know (a non-ASCII character without a code page 437 byte, a mouse event,
/// an unmapped key code, NUL).
std::optional<std::string> DecodeKey(int code, KeyInput kind, const DynamicKeyCodes& dynamic);

/// An escape sequence and the curses key code it stands for.
struct KeySequence {
  const char* sequence;
  int code;
};

/// The sequences taken as keys besides the terminal entry's own, each only
/// where the entry does not use it for something else: the keypad's Enter
/// in application mode, missing from some entries, and the editing keys of
/// the common terminal families, for a TERM that does not match the
/// terminal (xterm set inside tmux or screen, say), whose Esc would
/// otherwise end the screen.
std::span<const KeySequence> AlternateKeySequences();

}  // namespace velk::platform
