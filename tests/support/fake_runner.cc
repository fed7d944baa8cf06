// FakeRunner: records commands, simulates them through a callback.
#include "support/fake_runner.h"

namespace velk::test_support {

platform::RunResult FakeRunner::Run(const platform::Command& command, const std::string& cwd) {
  calls_.push_back(Call{command, cwd});
  if (action_) return action_(command, cwd);
  return platform::RunResult{true, 0};
}

}  // namespace velk::test_support
