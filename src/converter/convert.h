// The packet conversion: from the unpacked QWK packet in "VELKQWK" to the
// packed REP packet.
#pragma once

#include "converter/run.h"

namespace velk::converter {

/// Runs the conversion: message data end, net status (inbound), the REP
/// message file, the message walk and the packing. Returns 0 when it ran to
/// its end; when it had to end the run itself (errorlevel 2 for a host
/// packet without net status, 1 for a damaged packet, a REP message file
/// that cannot be written or a pack that failed) it has called
/// ExitWithErrorlevel and returns that level. A REP packet that existed before is then left as it was.
int ConvertMessages(RunContext& run);

}  // namespace velk::converter
