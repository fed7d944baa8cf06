// What runs ended by a signal or a crash leave beside the files they write:
// the temporary files of the record, of pkzip and velk's copy of a REP
// packet kept during its pack. They are removed at the start of the next
// run, under the directory lock, from where the record shows them.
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

/// Removes the leftovers of this configuration's files: those of its record
/// and configuration file in the start directory, and those of the REP
/// packets whose pack the record shows cut off (both configured REP packets
/// when there was no record). The copies kept for those packs stay, for
/// settling them. The start directory must be current.
void RemoveLeftovers(RunContext& run);

/// After a pack that failed: removes what the pack command left beside the
/// REP packet whose native path is `repNative` (a pkzip killed midway
/// leaves its temporary file), the kept copy aside when `keepCopy`.
void RemovePackLeftovers(RunContext& run, const std::string& repNative, bool keepCopy);

/// After the settling: removes the kept copies of the packs cut off that
/// no longer need them.
void RemoveKeptCopies(RunContext& run);

}  // namespace velk::converter
