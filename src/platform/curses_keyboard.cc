// Reads keys with wget_wch (keypad on) and decodes them.
#include "platform/curses_keyboard.h"

#include <curses.h>

#include <cerrno>

#include "platform/key_decode.h"

namespace velk::platform {
namespace {

constexpr int kPollWaitMs = 10;

// The code curses gives Ctrl-End: the terminal entry's kEND5 when it has
// one, else the sequence xterm-like terminals (tmux among them) send.
int FindCtrlEndCode() {
  const char* fromEntry = tigetstr("kEND5");
  if (fromEntry != nullptr && fromEntry != reinterpret_cast<char*>(-1)) {
    const int code = key_defined(fromEntry);
    if (code > 0) return code;
  }
  const char* xterm = "\033[1;5F";
  const int code = key_defined(xterm);
  if (code > 0) return code;
  if (code < 0) return -1;  // the sequence is a prefix of another key's
  for (int candidate = KEY_MAX + 1; candidate < KEY_MAX + 512; ++candidate) {
    if (has_key(candidate)) continue;
    if (define_key(xterm, candidate) == OK) return candidate;
    break;
  }
  return -1;
}

}  // namespace

CursesKeyboard::CursesKeyboard(Painter& painter) : painter_(painter) {
  keyCodes_.ctrlEnd = FindCtrlEndCode();
  // Sequences the terminal's entry may lack (see AlternateKeySequences).
  for (const KeySequence& alt : AlternateKeySequences()) {
    if (key_defined(alt.sequence) == 0) (void)define_key(alt.sequence, alt.code);
  }
}

std::optional<std::string> CursesKeyboard::Read(int waitMs) {
  timeout(waitMs);
  for (;;) {
    wint_t ch = 0;
    errno = 0;
    const int rc = get_wch(&ch);
    if (rc == ERR) {
      // Nothing typed in time. A blocking read fails when a signal broke in
      // (read again) or the terminal is gone (no key will ever come).
      if (waitMs < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
    if (rc == KEY_CODE_YES && ch == KEY_RESIZE) {
      // Everything outside the 80 x 25 cells is blank again; the model is
      // painted anew at once, not at the next key.
      erase();
      clearok(curscr, TRUE);
      painter_.Present();
      if (waitMs >= 0) return std::nullopt;
      continue;
    }
    const KeyInput kind = rc == KEY_CODE_YES ? KeyInput::kKeyCode : KeyInput::kCharacter;
    if (std::optional<std::string> key = DecodeKey(static_cast<int>(ch), kind, keyCodes_)) {
      return key;
    }
    if (waitMs >= 0) return std::nullopt;
  }
}

std::string CursesKeyboard::WaitKey() {
  painter_.Present();
  std::optional<std::string> key = Read(-1);
  // Without a terminal to read the user can only be let out, as with Esc.
  return key.value_or(std::string(1, '\x1b'));
}

std::optional<std::string> CursesKeyboard::PollKey() {
  painter_.Present();
  return Read(kPollWaitMs);
}

}  // namespace velk::platform
