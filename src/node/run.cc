#include "node/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "node/curl_transport.h"
#include "node/exchange.h"
#include "node/settings.h"
#include "platform/clock.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"
#include "platform/stop_signals.h"

namespace velk::node {
namespace {

// Opens a file without waiting (a FIFO with no other end would block the
// open) and keeps it only when it is a regular file; -1 and `error` else.
int OpenRegular(const std::string& path, int flags, std::string_view what, std::string* error) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  // ENXIO: a FIFO no one reads.
  if (fd < 0 && errno != ENXIO) {
    *error = "cannot open " + std::string(what) + " " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    *error = std::string(what) + " " + path + " is not a regular file";
    return -1;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool StandardErrorIsJournal() {
  struct stat st;
  return fstat(STDERR_FILENO, &st) == 0 &&
         IsJournalStream(std::getenv("JOURNAL_STREAM"), st.st_dev, st.st_ino);
}

// Where report lines go: standard error for warnings and failures (every
// line with -v), the LOG file for every line.
class Reporter {
 public:
  explicit Reporter(bool verbose) : verbose_(verbose), journal_(StandardErrorIsJournal()) {}
  ~Reporter() {
    if (log_ >= 0) close(log_);
  }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  /// Opens the LOG file for appending, never through a link, and only a
  /// regular file: a FIFO would hang every line.
  bool OpenLog(const std::string& path, std::string* error) {
    log_ = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, "LOG", error);
    return log_ >= 0;
  }
  void operator()(Level level, const std::string& line) {
    if (std::optional<std::string> shown = StandardErrorLine(level, line, verbose_, journal_)) {
      std::fprintf(stderr, "%s\n", shown->c_str());
      std::fflush(stderr);
    }
    if (log_ >= 0) {
      std::string text = line + "\n";
      // A log that cannot take a line must not stop the exchange.
      (void)!write(log_, text.data(), text.size());
    }
  }

 private:
  bool verbose_;
  bool journal_;
  int log_ = -1;
};

// Far beyond any real SETTINGS; a file past it is not one.
constexpr size_t kLargestSettings = size_t{1} << 20;

}  // namespace

bool ReadSettingsFile(const std::string& path, std::string* out, std::string* error) {
  int fd = OpenRegular(path, O_RDONLY, "SETTINGS", error);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && out->size() + static_cast<size_t>(n) > kLargestSettings) {
      *error = "SETTINGS " + path + " is larger than 1 MiB";
      n = -1;
      errno = 0;
    }
    if (n <= 0) {
      if (n < 0 && errno != 0) *error = "cannot read " + path + ": " + std::strerror(errno);
      close(fd);
      return n == 0;
    }
    out->append(buf, static_cast<size_t>(n));
  }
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

bool IsJournalStream(const char* journalStream, dev_t device, ino_t inode) {
  if (journalStream == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  int used = 0;
  return std::sscanf(journalStream, "%llu:%llu%n", &dev, &ino, &used) == 2 &&
         journalStream[used] == '\0' && dev == static_cast<unsigned long long>(device) &&
         ino == static_cast<unsigned long long>(inode);
}

int RunNode(const std::string& path, bool verbose) {
  platform::SystemClock clock;
  Reporter report(verbose);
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
  CurlTransport transport(*settings, stopped);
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
