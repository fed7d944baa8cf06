// The builder's keyboard: keys read from the terminal that CursesTerminal
// took, as DOS key strings.
#pragma once

#include <optional>
#include <string>

#include "platform/key_decode.h"
#include "platform/keyboard.h"
#include "platform/painter.h"

namespace velk::platform {

class CursesKeyboard : public Keyboard {
 public:
  /// Reads the terminal that CursesTerminal::Open took; `painter`, which
  /// must outlive the keyboard, is presented before each read so the user
  /// sees the screen the key answers. Learns the terminal's Ctrl-End here.
  explicit CursesKeyboard(Painter& painter);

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
  DynamicKeyCodes keyCodes_;
};

}  // namespace velk::platform
