// Packing the REP work directory into the REP packet, and the removal of
// both work directories.
#pragma once

#include <string_view>

#include "converter/run.h"

namespace velk::converter {

/// Packs "VELKREP" into the REP packet with the configured pack command,
/// reports "Done" or "Not successful", removes both work directories and
/// shows "Conversion completed.". The message files must be closed.
///
/// The pack is recorded as about to happen (with `fingerprint`, the message
/// file's) before the command starts and as done once it has packed, so a
/// run ended in between leaves the next run able to tell. A REP packet that
/// was there before is copied aside first and put back when the pack fails;
/// a pack fails when the command ends with a nonzero status or leaves the
/// REP packet as it was. Returns whether it packed.
bool PackRep(RunContext& run, std::string_view fingerprint);

/// Deletes the files of "VELKQWK" and "VELKREP" and removes both; the
/// starting directory must be current. Failures are not reported.
void RemoveWorkDirectories(RunContext& run);

/// Reads the record into `run`, with what it shows of earlier runs.
/// Reports a record that cannot be read; false when the run cannot go on.
bool LoadRunRecord(RunContext& run);

/// Settles what a run ended during its pack left in the record: a REP
/// packet that the pack changed counts as holding its packet, one that the
/// pack removed gets its kept copy back. Reports a record that cannot be
/// saved.
void SettleEarlierPacks(RunContext& run);

/// True when a stop signal was caught.
bool StopRequested(const RunContext& run);
/// Ends a run that was asked to stop: the signal's line, the work
/// directories removed. Returns errorlevel 1.
int StopForSignal(RunContext& run);

}  // namespace velk::converter
