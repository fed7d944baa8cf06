// The builder's painter: the screen model onto the terminal that
// CursesTerminal took, with the colour and cursor choices it makes.
#pragma once

#include <array>
#include <cstdint>

#include "platform/painter.h"
#include "platform/text_screen.h"

namespace velk::platform {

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

}  // namespace velk::platform
