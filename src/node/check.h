// velk-node --check: a setup looked over before the first run, one line per
// check, nothing fetched, converted or sent.
#pragma once

#include <string>

namespace velk::node {

/// A configuration fault: SETTINGS, HOST.CFG, a directory, NETRC or a
/// command (sysexits' EX_CONFIG).
inline constexpr int kExitConfig = 78;
/// The host cannot be reached, refuses the login or is busy
/// (EX_UNAVAILABLE).
inline constexpr int kExitUnavailable = 69;

/// Checks the setup SETTINGS describes and writes a line per check to
/// standard output; returns 0 when all pass, kExitConfig when any
/// configuration check fails (the host is then not tried), else
/// kExitUnavailable when the host check fails.
int CheckNode(const std::string& settingsPath);

}  // namespace velk::node
