// Leaving curses while a command runs.
#include "platform/suspending_runner.h"

namespace velk::platform {

RunResult SuspendingRunner::Run(const Command& command, const std::string& cwd) {
  terminal_.Suspend();
  RunResult result = inner_.Run(command, cwd);
  terminal_.Resume();
  return result;
}

}  // namespace velk::platform
