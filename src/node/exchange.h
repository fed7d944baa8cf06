// One exchange of a node with its host: fetch, inbound conversion, the
// board's import and export, outbound conversion, send. Every step reports
// one line, marked as news, a warning or a failure; a failed step keeps its
// packet for the next run.
#pragma once

#include <functional>
#include <string>

#include "node/settings.h"
#include "node/transport.h"
#include "platform/clock.h"
#include "platform/command.h"
#include "platform/disk.h"

namespace velk::node {

inline constexpr int kExitDone = 0;
/// A failure of the board, velk, the data or a transfer.
inline constexpr int kExitFailed = 1;
/// EX_TEMPFAIL, try again later: the hub busy or out of reach, or another
/// velk-node working in the run directory.
inline constexpr int kExitTryLater = 75;
inline constexpr int kExitBusy = kExitTryLater;
/// EX_CONFIG: SETTINGS, HOST.CFG, a directory, NETRC, a command, the netrc
/// login or a URL is wrong.
inline constexpr int kExitConfig = 78;
/// velk-node --check: the host cannot be reached, refuses the login or is
/// busy (EX_UNAVAILABLE).
inline constexpr int kExitUnavailable = 69;

/// The note of the import under way, in the run directory: the node REP
/// packet's identity, then how the board's command ended. A run that finds
/// it learns how an import that a killed run left running ended.
inline constexpr char kImportNoteName[] = "velk-node.import";

/// velk's standard error while it runs, in the run directory: passed on
/// to the report when velk has ended.
inline constexpr char kVelkErrorsName[] = "velk-node.velk-errors";

/// How much a report line matters: cron hears only warnings and failures.
enum class Level {
  kStep,     ///< done, or nothing to do
  kWarning,  ///< not a failure, but the sysop may want to know (try later, kept, unconfirmed)
  kFailure,
};

struct ExchangeParts {
  platform::Disk& disk;  ///< its current directory is the run directory
  platform::CommandRunner& runner;
  Transport& transport;
  platform::Clock& clock;
  /// Receives each report line, timestamp included, without a line end.
  std::function<void(Level, const std::string&)> report;
  /// The velk program to run (a path, or a name looked up as commands are).
  std::string velk;
  /// True once a signal asked the run to end: the step under way finishes
  /// (its bookkeeping too), the steps after it are skipped.
  std::function<bool()> stopped = [] { return false; };
};

/// Runs every configured step in order and returns the exit status: the
/// first of kExitConfig, kExitFailed and kExitTryLater that a step gave,
/// else kExitDone (each step succeeded, had nothing to do or must wait). The last line ("summary")
/// counts the messages that crossed and names what was kept for the next run.
int RunExchange(ExchangeParts& parts, const NodeSettings& settings);

/// "YYYY-MM-DD HH:MM:SS +HHMM step: text", the time's offset from UTC
/// after it.
std::string ReportLine(const platform::LocalTime& t, std::string_view step, std::string_view text);
/// The length of a report line's time stamp, its blank after it included.
inline constexpr size_t kStampLength = 26;
/// A report line without its time stamp ("step: text"), as a log that
/// stamps its lines itself wants it.
std::string_view WithoutStamp(std::string_view line);

/// A board command from its configured text: words split as archiver
/// commands are, "[FILE]" (any case) replaced by `nativeFile` wherever it
/// stands. No shell.
platform::Command BoardCommand(std::string_view configured, const std::string& nativeFile);

/// The URL a file goes to or comes from: one ending in "/" gets `name`.
std::string UrlFor(const std::string& url, const std::string& name);

}  // namespace velk::node
