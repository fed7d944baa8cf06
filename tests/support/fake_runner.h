// A CommandRunner for tests: keeps every command with the directory it ran
// in, and calls a callback that makes the files the archiver would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/command.h"

namespace velk::test_support {

class FakeRunner : public platform::CommandRunner {
 public:
  struct Call {
    platform::Command command;
    std::string cwd;
  };
  using Action =
      std::function<platform::RunResult(const platform::Command&, const std::string& cwd)>;

  void SetAction(Action action) { action_ = std::move(action); }
  platform::RunResult Run(const platform::Command& command, const std::string& cwd) override;
  const std::vector<Call>& Calls() const { return calls_; }
  /// Whether programs named without a path count as the package's own.
  void SetOwnPrograms(bool own) { ownPrograms_ = own; }
  bool IsOwnProgram(const std::string& word) override {
    return ownPrograms_ && word.find_first_of("/\\") == std::string::npos;
  }

 private:
  std::vector<Call> calls_;
  Action action_;
  bool ownPrograms_ = false;
};

}  // namespace velk::test_support
