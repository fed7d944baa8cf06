// The packet conversion: from the unpacked QWK packet in "VELKQWK" to the
// packed REP packet.
#pragma once

#include "converter/run.h"

namespace velk::converter {

/// Runs the conversion. Returns 0 when it ran to its end; when it had to end
/// the run itself it has called ExitWithErrorlevel and returns that level.
int ConvertMessages(RunContext& run);

}  // namespace velk::converter
