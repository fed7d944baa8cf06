// What the hub is asked once the configuration is written: to start
// sending the host conferences it now takes and to stop sending those it
// no longer does, queued in HOSTPKT.CTL for velk's next outbound run; and
// the copies of the host packet's DOOR.ID and CONTROL.DAT velk checks
// those lines against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/state.h"
#include "builder/toolkit.h"
#include "common/hub_control.h"
#include "platform/disk.h"

namespace velk::builder {

/// A host conference that starts or stops.
struct HostChange {
  int16_t number = 0;
  std::string name;  ///< as the host table has it
};

/// The host conferences of the pairs written against those of the
/// configuration started from (none when there was none), in host table
/// order: only conferences of the host packet, and never conference 0,
/// which is mail and is never subscribed.
struct PairingChanges {
  std::vector<HostChange> starts;
  std::vector<HostChange> stops;
  bool Empty() const { return starts.empty() && stops.empty(); }
};
PairingChanges ChangedHostConferences(const BuilderState& state);

/// The queue lines for the changes and the choice for the starts.
std::vector<std::string> QueueLines(const PairingChanges& changes,
                                    const common::StartChoice& choice);

/// Adds the lines to HOSTPKT.CTL in the start directory, behind any it
/// holds that were not sent yet; the file is replaced whole. False when it
/// cannot be read or written.
bool QueueControlLines(platform::Disk& disk, const std::string& hostPacketName,
                       const std::vector<std::string>& lines);

/// Keeps the host packet's DOOR.ID and CONTROL.DAT beside the
/// configuration as HOSTPKT.DID and HOSTPKT.CDT; a host packet without one
/// (or with an empty CONTROL.DAT) removes its older copy. False when a copy
/// cannot be written or removed.
bool KeepHostCopies(platform::Disk& disk, const BuilderState& state);

/// Lists the changes and asks how the started conferences begin: new
/// messages only (the default), the last N, since a date, or everything.
/// F10 or Enter write HOSTPKT.CTL, Esc writes nothing. The start
/// directory is locked while the file is written, as velk reads it.
void RunSubscriptionScreen(Toolkit& toolkit, const BuilderState& state,
                           const PairingChanges& changes);

}  // namespace velk::builder
