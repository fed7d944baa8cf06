// A command runner that gives the terminal back while each command runs.
#pragma once

#include <string>

#include "platform/command.h"
#include "platform/curses_terminal.h"

namespace velk::platform {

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
