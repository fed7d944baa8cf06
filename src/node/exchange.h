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
inline constexpr int kExitFailed = 1;
/// Another velk-node works in the run directory (EX_TEMPFAIL: try again later).
inline constexpr int kExitBusy = 75;
/// A configuration fault: SETTINGS, HOST.CFG, a directory, NETRC or a
/// command (EX_CONFIG).
inline constexpr int kExitConfig = 78;
/// velk-node --check: the host cannot be reached, refuses the login or is
/// busy (EX_UNAVAILABLE).
inline constexpr int kExitUnavailable = 69;

/// The note of the import under way, in the run directory: the node REP
/// packet's identity, then how the board's command ended. A run that finds
/// it learns how an import that a killed run left running ended.
inline constexpr char kImportNoteName[] = "velk-node.import";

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

/// Runs every configured step in order and returns the exit status:
/// kExitDone when each succeeded, had nothing to do or must wait, else
/// kExitFailed. The last line ("summary") counts the messages that crossed
/// and names what was kept for the next run.
int RunExchange(ExchangeParts& parts, const NodeSettings& settings);

/// "YYYY-MM-DD HH:MM:SS step: text".
std::string ReportLine(const platform::LocalTime& t, std::string_view step, std::string_view text);

/// A board command from its configured text: words split as archiver
/// commands are, "[FILE]" (any case) replaced by `nativeFile` wherever it
/// stands. No shell.
platform::Command BoardCommand(std::string_view configured, const std::string& nativeFile);

/// The URL a file goes to or comes from: one ending in "/" gets `name`.
std::string UrlFor(const std::string& url, const std::string& name);

}  // namespace velk::node
