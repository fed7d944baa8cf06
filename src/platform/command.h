// An archiver command as the programs build it: program words, the packet
// file and extra words kept apart until the program starts, plus the DOS
// command-line text that is shown, logged and checked by tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

struct Command {
  /// The configured words in front of the first "["; the first is the program.
  std::vector<std::string> programWords;
  /// The packet file as a DOS path text; always one argument (none when empty).
  std::string packetFile;
  /// The packet file as the program gets it: the absolute native path the
  /// caller resolved from the directory it was started in, since a relative
  /// path would name nothing from a work directory. Empty: `packetFile`
  /// resolved from the directory the program runs in; both empty: no
  /// packet argument.
  std::string packetArgument;
  /// Words that follow the packet file (the builder's text behind the placeholder).
  std::vector<std::string> extraWords;
  /// The DOS command line, e.g. "PKUNZIP  C:\HOST\HOSTPKT.QWK> NUL".
  std::string dosText;
  /// Seconds the program may run before it is killed; 0: no bound.
  int timeoutSeconds = 0;
  /// A native path, or empty. Where a runner whose programs lead groups of
  /// their own appends how the program ended ("status N" and a line end,
  /// N as RunResult::exitCode), from a process of ours in the program's
  /// group that waits for it even when we are killed meanwhile: a later
  /// run learns how a command that no one waited for ended. Nothing is
  /// written when that process is killed with the program.
  std::string statusFile;
  /// A native path, or empty (standard error is ours). Where the program's
  /// standard error goes: made anew, never through a link.
  std::string errorFile;
};

/// Result of starting a command.
struct RunResult {
  bool started = false;         ///< false when the program could not be found or started
  int exitCode = -1;            ///< the program's exit status when it ran to its end
  bool timedOut = false;        ///< killed after Command::timeoutSeconds
  std::string whyNotStarted{};  ///< the system's reason when not started ("Permission denied")
};

/// Splits command text into words at blanks and tabs; double or single
/// quotes group words. "\" is an ordinary character.
std::vector<std::string> SplitCommandWords(std::string_view text);

/// The text in front of the first "[" (the whole text when it has none).
std::string_view TextBeforePlaceholder(std::string_view configured);

/// Starts commands and waits for them.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  /// Runs the command in the native directory `cwd`, standard output to
  /// /dev/null, and waits for it.
  virtual RunResult Run(const Command& command, const std::string& cwd) = 0;
  /// Whether the program `word` (a name, no path) starts the package's
  /// own archiver of that name rather than one found along PATH.
  virtual bool IsOwnProgram(const std::string& /*word*/) { return false; }
};

}  // namespace velk::platform
