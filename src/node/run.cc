#include "node/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "node/curl_transport.h"
#include "node/exchange.h"
#include "node/settings.h"
#include "platform/clock.h"
#include "platform/error_output.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"
#include "platform/stop_signals.h"
#include "platform/text_files.h"

namespace velk::node {
namespace {

bool StandardErrorIsJournal() {
  std::optional<platform::FileIdentity> id = platform::StandardErrorIdentity();
  return id && IsJournalStream(std::getenv("JOURNAL_STREAM"), id->device, id->inode);
}

// Where report lines go: standard error for warnings and failures (every
// line with -v), the LOG file for every line.
class Reporter {
 public:
  Reporter(platform::ErrorOutput& errors, bool verbose)
      : errors_(errors), verbose_(verbose), journal_(StandardErrorIsJournal()) {}
  /// Opens the LOG file for appending, never through a link, and only a
  /// regular file: a FIFO would hang every line.
  bool OpenLog(const std::string& path, std::string* error) {
    log_ = platform::AppendOnlyFile::Open(path, "LOG", error);
    return log_ != nullptr;
  }
  void operator()(Level level, const std::string& line) {
    if (std::optional<std::string> shown = StandardErrorLine(level, line, verbose_, journal_)) {
      // Up to a NUL, as the line always went out.
      errors_.Line(shown->c_str());
    }
    // A log that cannot take a line must not stop the exchange.
    if (log_) log_->Line(line);
  }

 private:
  platform::ErrorOutput& errors_;
  bool verbose_;
  bool journal_;
  std::unique_ptr<platform::AppendOnlyFile> log_;
};

// Far beyond any real SETTINGS; a file past it is not one.
constexpr size_t kLargestSettings = size_t{1} << 20;

}  // namespace

bool ReadSettingsFile(const std::string& path, std::string* out, std::string* error) {
  platform::WholeRead read =
      platform::ReadWholeFile(path, kLargestSettings, "SETTINGS", out, error);
  if (read == platform::WholeRead::kTooLarge) *error = "SETTINGS " + path + " is larger than 1 MiB";
  return read == platform::WholeRead::kRead;
}

std::optional<std::string> StandardErrorLine(Level level, const std::string& line, bool verbose,
                                             bool journal) {
  if (!verbose && level == Level::kStep) return std::nullopt;
  if (!journal) return line;
  const char* priority = level == Level::kFailure   ? "<3>"
                         : level == Level::kWarning ? "<4>"
                                                    : "<6>";
  return priority + std::string(WithoutStamp(line));
}

bool IsJournalStream(const char* journalStream, uint64_t device, uint64_t inode) {
  if (journalStream == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  int used = 0;
  return std::sscanf(journalStream, "%llu:%llu%n", &dev, &ino, &used) == 2 &&
         journalStream[used] == '\0' && dev == static_cast<unsigned long long>(device) &&
         ino == static_cast<unsigned long long>(inode);
}

int RunNode(const std::string& path, bool verbose) {
  platform::SystemClock clock;
  platform::StandardError errors;
  Reporter report(errors, verbose);
  auto refuse = [&](std::string_view step, const std::string& text, int status) {
    report(Level::kFailure, ReportLine(clock.Now(), step, text));
    return status;
  };
  std::string text, error;
  if (!ReadSettingsFile(path, &text, &error)) return refuse("start", error, kExitConfig);
  const char* home = std::getenv("HOME");
  std::optional<NodeSettings> settings =
      ParseNodeSettings(text, NativeDirectoryOf(path), &error, home ? home : "");
  if (!settings || !CheckSettingsFiles(*settings, &error) ||
      (!settings->logFile.empty() && !report.OpenLog(settings->logFile, &error))) {
    return refuse("settings", path + ": " + error + "; nothing done", kExitConfig);
  }
  platform::RealDisk disk(settings->directory);
  // One velk-node per run directory, whichever SETTINGS names it. velk and
  // the board commands inherit the lock: it ends when this process and
  // everything it started have ended, so a command left running by a
  // killed velk-node keeps the next one out.
  bool held = false;
  std::unique_ptr<platform::Lock> lock = disk.LockFile(kLockName, &held);
  if (!lock) {
    return held ? refuse("lock",
                         "another velk-node, or a program one started, is running in " +
                             settings->directory + "; nothing done",
                         kExitBusy)
                : refuse("lock", "cannot lock " + disk.NativePath(kLockName), kExitFailed);
  }
  lock->ShareWithChildren();
  const std::string exeDir = platform::ExecutableDir();
  const char* pathVar = std::getenv("PATH");
  std::string velkProgram = platform::FindProgram("velk", settings->directory, exeDir,
                                                  pathVar ? pathVar : "/usr/bin:/bin");
  if (velkProgram.empty()) {
    return refuse("start", "velk is neither beside velk-node nor on PATH; nothing done",
                  kExitFailed);
  }
  // SIGTERM, SIGINT and SIGHUP end the run after the step under way: a
  // command started meanwhile gets the signal too and is waited for (a
  // second signal kills it and all it started), a transfer stops.
  platform::CaughtStopSignals signals;
  auto stopped = [&signals] { return signals.Caught() != 0; };
  platform::SpawnRunner runner(exeDir);
  runner.LeadOwnGroups();
  CurlTransport transport(*settings, stopped, disk);
  ExchangeParts parts{disk,
                      runner,
                      transport,
                      clock,
                      [&report](Level level, const std::string& line) { report(level, line); },
                      velkProgram,
                      stopped};
  return RunExchange(parts, *settings);
}

}  // namespace velk::node
