// The packet conversion: from the unpacked QWK packet in "VELKQWK" to the
// packed REP packet.
#pragma once

#include "converter/run.h"

namespace velk::converter {

/// Runs the conversion: message data end, net status (inbound), the REP
/// message file, the message walk and the packing. Returns the errorlevel
/// the run ends with: 0 when it ran to its end (or the packet is already in
/// the REP packet), 2 for a host packet without net status, 1 for a damaged
/// packet, a REP message file that cannot be written or a pack that failed
/// (a REP packet that existed before is then left as it was).
int ConvertMessages(RunContext& run);

}  // namespace velk::converter
