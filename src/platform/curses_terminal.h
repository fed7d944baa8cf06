// The builder's hold on the real terminal: ncursesw started and always given
// back (normal end, early return, SIGINT, SIGTERM, SIGHUP), left while an
// archiver runs, and a runner that does exactly that around each command.
#pragma once

#include <signal.h>

#include <memory>
#include <string>

#include "platform/command.h"
#include "platform/key_decode.h"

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

  /// Key codes found in the terminal's entry at start-up.
  const DynamicKeyCodes& KeyCodes() const { return keyCodes_; }
  /// True when the terminal shows at least 16 colours, so bright
  /// foregrounds need no bold.
  bool HasBrightColours() const { return brightColours_; }
  /// Whether the terminal has colours at all; without them the painter
  /// shows a light background as reverse video.
  bool HasColours() const { return colours_; }

 private:
  CursesTerminal() = default;

  ::screen* screen_ = nullptr;
  DynamicKeyCodes keyCodes_;
  bool colours_ = false;
  bool brightColours_ = false;
  bool suspended_ = false;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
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
