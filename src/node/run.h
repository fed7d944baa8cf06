// One run of velk-node on a SETTINGS file: the settings read and checked,
// the run directory held, the signals caught, the exchange run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "node/exchange.h"

namespace velk::node {

/// The lock file that makes one velk-node per run directory.
inline constexpr char kLockName[] = "velk-node.lock";

/// What a report line is on standard error, or nullopt when it goes to
/// the LOG alone: warnings and failures always, steps with -v (`verbose`).
/// To the journal (`journal`) it goes without its time stamp, which the
/// journal adds, and with the priority the journal files it under: <3> a
/// failure, <4> a warning, <6> a step.
std::optional<std::string> StandardErrorLine(Level level, const std::string& line, bool verbose,
                                             bool journal);

/// Whether standard error is the journal's stream: JOURNAL_STREAM
/// ("DEVICE:INODE", set by systemd) names the file standard error is, and
/// not one that a program in between has put in its place.
bool IsJournalStream(const char* journalStream, uint64_t device, uint64_t inode);

/// Runs the exchange SETTINGS describes and returns the exit status. With
/// `verbose` every report line goes to standard error, else only warnings
/// and failures.
int RunNode(const std::string& settingsPath, bool verbose);

/// Reads a SETTINGS file whole: only a regular file, at most 1 MiB. On a
/// fault false and one line in `error`.
bool ReadSettingsFile(const std::string& path, std::string* out, std::string* error);

}  // namespace velk::node
