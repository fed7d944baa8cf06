// The builder's real terminal on ncursesw: taken and always given back
// (normal end, early return, SIGINT, SIGTERM, SIGHUP), left while an
// archiver runs; the painter and keyboard that use it.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/command.h"
#include "platform/key_decode.h"
#include "platform/keyboard.h"
#include "platform/painter.h"
#include "platform/text_screen.h"

struct screen;  // ncurses' SCREEN

namespace velk::platform {

class CursesTerminal {
 public:
  /// The smallest terminal the 80 x 25 screen fits on.
  static constexpr int kMinColumns = 80;
  static constexpr int kMinRows = 25;

  /// Takes over the terminal on standard input and output. Returns nothing
  /// and sets `err` to a one-line message when they are not a terminal, the
  /// terminal type is unknown or the terminal is smaller than 80 x 25; the
  /// terminal is then left as it was.
  static std::unique_ptr<CursesTerminal> Open(std::string* err);
  /// Ends curses and puts the terminal and the signal handlers back.
  ~CursesTerminal();
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  /// Gives the terminal back for a while (its normal screen and modes), so a
  /// program started now writes its messages where the user can read them.
  void Suspend();
  /// Takes the terminal again; the next refresh repaints all of it.
  void Resume();

 private:
  CursesTerminal() = default;

  ::screen* screen_ = nullptr;
  bool suspended_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

/// The terminal colours of a text attribute (foreground + 16 x background).
struct TerminalColours {
  int foreground;  ///< curses colour number 0 to 7
  int background;  ///< curses colour number 0 to 7; the blink bit is dropped
  bool bright;     ///< attribute bit 3: light foreground
  bool operator==(const TerminalColours&) const = default;
};

/// Maps the attribute's PC colours (blue 1, red 4) onto the curses colour
/// numbers (red 1, blue 4).
TerminalColours AttributeColours(uint8_t attribute);

/// The curs_set visibility that shows the model's cursor: 0 hidden (also a
/// BIOS shape with the hide bit 20h), 2 a block for a shape that starts in
/// the upper half of the cell (insert mode), 1 an underline otherwise.
int CursorVisibility(bool visible, int start, int end);

class CursesPainter : public Painter {
 public:
  /// Paints `screen`, which must outlive the painter, on the terminal that
  /// CursesTerminal::Open took.
  explicit CursesPainter(const TextScreen& screen);

  /// Paints every cell at the top left, then places and shapes the cursor.
  void Present() override;
  /// The terminal bell.
  void Beep() override;

 private:
  struct Style {
    bool known = false;
    unsigned long attrs = 0;
    short pair = 0;
  };
  const Style& StyleOf(uint8_t attribute);

  const TextScreen& screen_;
  bool colours_;
  bool brightColours_;
  std::array<Style, 256> styles_{};
  /// Colour pair per curses foreground (0 to 15) and background; 0 is none yet.
  std::array<std::array<short, 8>, 16> pairs_{};
  short nextPair_ = 1;
};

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

/// Leaves curses while each command runs, so the archiver's messages on
/// standard error stay visible, then takes the terminal back and has the
/// next Present repaint everything.
class SuspendingRunner : public CommandRunner {
 public:
  SuspendingRunner(CommandRunner& inner, CursesTerminal& terminal)
      : inner_(inner), terminal_(terminal) {}
  RunResult Run(const Command& command, const std::string& cwd) override;

 private:
  CommandRunner& inner_;
  CursesTerminal& terminal_;
};

}  // namespace velk::platform
