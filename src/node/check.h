// velk-node --check: a setup looked over before the first run, one line per
// check, nothing fetched, converted or sent.
#pragma once

#include <string>

namespace velk::node {

/// Checks the setup SETTINGS describes and writes a line per check to
/// standard output; returns kExitDone when all pass, kExitConfig when any
/// configuration check fails (the host is then not tried), else
/// kExitUnavailable when the host check fails (exchange.h).
int CheckNode(const std::string& settingsPath);

}  // namespace velk::node
