// What runs ended by a signal or a crash leave beside the files they write:
// the temporary files of the record, of pkzip and velk's copy of a REP
// packet kept during its pack. They are removed at the start of the next
// run, under the directory lock.
#pragma once

#include <string>
#include <string_view>

#include "converter/run.h"

namespace velk::converter {

/// The name of the copy of a REP packet named `file` kept beside it while
/// it is being packed: "." + file + ".velk-keep.tmp".
std::string KeptCopyName(std::string_view file);

/// True for a leftover of the file named `file` (letter case aside): a
/// record's temporary file ".FILE.XXXXXXXX.tmp", pkzip's
/// ".FILE.pkzip-XXXXXXXX-N.tmp" and the kept copy (X a hexadecimal digit,
/// N decimal digits).
bool IsLeftoverOf(std::string_view entry, std::string_view file);

/// The kept copy of the REP packet whose native path is `repNative`.
std::string KeptCopyPath(std::string_view repNative);

/// Removes the leftovers of this configuration's files: its record and
/// configuration file in the start directory and its two REP packets in
/// the packet directories. The start directory must be current.
void RemoveLeftovers(RunContext& run);

}  // namespace velk::converter
