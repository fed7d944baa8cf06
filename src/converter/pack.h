// Packing the REP work directory into the REP packet, and the removal of
// both work directories.
#pragma once

#include "converter/run.h"

namespace velk::converter {

/// Packs "VELKREP" into the REP packet with the configured pack command,
/// reports "Done" or "Not successful", removes both work directories and
/// shows "Conversion completed.". The message files must be closed. Packing
/// counts as done only when this run wrote the REP packet: an earlier packet
/// left in place by a failed pack is no success. Returns whether it packed.
bool PackRep(RunContext& run);

/// Deletes the files of "VELKQWK" and "VELKREP" and removes both; the
/// starting directory must be current. Failures are not reported.
void RemoveWorkDirectories(RunContext& run);

}  // namespace velk::converter
