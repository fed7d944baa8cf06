// The builder's real terminal on ncursesw: taken and always given back
// (normal end, early return, SIGINT, SIGTERM, SIGHUP), left while an
// archiver runs.
#pragma once

#include <signal.h>

#include <memory>
#include <string>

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

}  // namespace velk::platform
