// The builder's keyboard on ncursesw: terminal keys decoded into DOS key
// strings, in the order they were typed.
#pragma once

#include <optional>
#include <string>

#include "platform/curses_terminal.h"
#include "platform/keyboard.h"
#include "platform/painter.h"

namespace velk::platform {

class CursesKeyboard : public Keyboard {
 public:
  /// Reads the open `terminal`; `painter` is presented before each read so
  /// the user sees the screen the key answers. Both must outlive it.
  CursesKeyboard(Painter& painter, CursesTerminal& terminal);

  /// Presents the screen, then waits for a key the builder knows; keys
  /// without a DOS meaning are skipped, a resize repaints the screen.
  std::string WaitKey() override;
  /// Presents the screen and returns a key already typed, if any. It waits
  /// at most a few milliseconds, so a screen polling in a loop does not keep
  /// the processor busy.
  std::optional<std::string> PollKey() override;

 private:
  /// One read; `waitMs` < 0 waits for ever.
  std::optional<std::string> Read(int waitMs);

  Painter& painter_;
  CursesTerminal& terminal_;
};

}  // namespace velk::platform
