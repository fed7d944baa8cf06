// What runs ended by a signal or a crash leave beside the files they write:
// the temporary files of the record, of pkzip and velk's copy of a REP
// packet kept during its pack. They are removed under the directory lock,
// where the REP guard's table says.
#pragma once

#include <string>
#include <string_view>

#include "converter/run.h"

namespace velk::converter {

/// True for a leftover of the file named `file` (letter case aside): a
/// record's temporary file ".FILE.XXXXXXXX.tmp", pkzip's
/// ".FILE.pkzip-XXXXXXXX-N.tmp" and the kept copy (X a hexadecimal digit,
/// N decimal digits).
bool IsLeftoverOf(std::string_view entry, std::string_view file);

/// True for the kept copy of the file named `file` (letter case aside).
bool IsKeptCopyOf(std::string_view entry, std::string_view file);

/// What to do about a kept copy no record explains, beside its REP packet.
std::string UnexplainedCopyLine(std::string_view rep, std::string_view kept);

/// Removes the leftovers of the record and the configuration file in the
/// start directory, which must be current.
void RemoveLeftovers(RunContext& run);

/// Removes what a pack command left beside the REP packet whose native path
/// is `repNative` (a pkzip killed midway leaves its temporary file); the
/// kept copy is the REP guard's to handle.
void RemovePackLeftovers(RunContext& run, const std::string& repNative);

}  // namespace velk::converter
