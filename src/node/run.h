// One run of velk-node on a SETTINGS file: the settings read and checked,
// the run directory held, the signals caught, the exchange run.
#pragma once

#include <string>

namespace velk::node {

/// The lock file that makes one velk-node per run directory.
inline constexpr char kLockName[] = "velk-node.lock";

/// Runs the exchange SETTINGS describes and returns the exit status. With
/// `verbose` every report line goes to standard error, else only warnings
/// and failures.
int RunNode(const std::string& settingsPath, bool verbose);

/// Reads a SETTINGS file whole: only a regular file, at most 1 MiB. On a
/// fault false and one line in `error`.
bool ReadSettingsFile(const std::string& path, std::string* out, std::string* error);

}  // namespace velk::node
