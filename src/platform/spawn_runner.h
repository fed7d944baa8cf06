// CommandRunner that starts programs with posix_spawn, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/error_output.h"
#include "platform/real_disk.h"

namespace velk::platform {

class SpawnRunner : public CommandRunner {
 public:
  /// `exeDir` is the directory of the running executable, searched first.
  /// Paths are resolved with `lookup` (a disk's, to share its listings), or
  /// with a lookup of the runner's own.
  /// A program that cannot be started is told as one line on `errors`.
  explicit SpawnRunner(std::string exeDir, NativeDirLookup* lookup = nullptr,
                       ErrorOutput& errors = ProcessStandardError());
  /// As above, with `firstDirs` searched in their order before PATH.
  explicit SpawnRunner(std::vector<std::string> firstDirs, NativeDirLookup* lookup = nullptr,
                       ErrorOutput& errors = ProcessStandardError());
  SpawnRunner(const SpawnRunner&) = delete;
  SpawnRunner& operator=(const SpawnRunner&) = delete;
  RunResult Run(const Command& command, const std::string& cwd) override;
  /// True when `word` is found in one of the first directories, as Run
  /// finds it before PATH.
  bool IsOwnProgram(const std::string& word) override;
  /// From now on each program leads a process group of its own, and each
  /// stop signal of ours is passed on to that group. Past its timeout, or
  /// at our second stop signal, the whole group is killed and waited for
  /// until all of it has ended. The process also becomes the reaper of
  /// what those programs leave behind, so that nothing of a killed group
  /// outlives the wait. Not for programs that share a terminal's foreground
  /// with us.
  void LeadOwnGroups();

 private:
  std::vector<std::string> firstDirs_;
  NativeDirLookup ownLookup_;
  NativeDirLookup& lookup_;
  ErrorOutput& errors_;
  bool ownGroups_ = false;
};

/// Finds a program: a word holding a separator is a DOS path resolved from
/// `cwd`; otherwise it is looked up case-blind in `exeDir`, then along
/// `pathVar`. Returns the native path, or empty when nothing executable matches.
std::string FindProgram(const std::string& word, const std::string& cwd, const std::string& exeDir,
                        const std::string& pathVar);
std::string FindProgram(const std::string& word, const std::string& cwd, const std::string& exeDir,
                        const std::string& pathVar, DirLookup& lookup);
/// As above, with `firstDirs` looked in, in their order, before `pathVar`.
std::string FindProgram(const std::string& word, const std::string& cwd,
                        const std::vector<std::string>& firstDirs, const std::string& pathVar,
                        DirLookup& lookup);

/// The directory of the running executable (from /proc/self/exe).
std::string ExecutableDir();

/// Where velk and velkcfg look for the archivers before PATH: the
/// executable's own directory, then the package's private directory (a
/// build setting; a relative one is taken from the executable's directory,
/// so an installed tree works wherever it is unpacked).
std::vector<std::string> ArchiverDirs();

}  // namespace velk::platform
