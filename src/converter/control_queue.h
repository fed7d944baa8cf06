// The outbound run's control message queue: HOSTPKT.CTL read against the
// copies of the hub's DOOR.ID and CONTROL.DAT, what of it goes into the
// host REP packet, what stays queued and why, and what is left of it once
// the REP packet holds its messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hub_control.h"
#include "converter/control_message.h"
#include "platform/disk.h"

namespace velk::converter {

/// The queue of a host packet name, in the start directory.
inline std::string ControlQueueName(std::string_view hostPacketName) {
  return std::string(hostPacketName) + std::string(common::kControlQueueExtension);
}

/// The queue as read.
struct ControlQueue {
  /// The messages to append, in file order.
  std::vector<ControlMessage> messages;
  /// The lines sent, as the sent file keeps them.
  std::vector<std::string> sent;
  /// The lines that stay queued (refused), as written.
  std::vector<std::string> kept;
  /// One line for each refused line: its number, its text and why.
  std::vector<std::string> refusals;
};

/// The copies a queue is checked against, none when missing.
struct HubCopies {
  std::optional<std::string> doorId;
  std::optional<std::string> controlDat;
};

/// Reads the queue's bytes (`queueName` names it in the refusals). Every
/// line is refused while a copy is missing; else each line that reads and
/// passes the guards becomes a message from `sysop` at `when`. Remarks
/// and blank lines are passed over.
ControlQueue ReadControlQueue(std::string_view queueName, std::string_view bytes,
                              const HubCopies& copies, std::string_view sysop,
                              const platform::LocalTime& when);

/// Lines as a file holds them, each ended by CR LF.
std::string QueueText(const std::vector<std::string>& lines);

/// The record's fingerprint of a queue file: its bytes and its identity, so
/// the same file met again (a run retried) is known, while the same lines
/// written again later are a new queue.
std::string QueueFingerprint(std::string_view bytes, const platform::FileIdentity& identity);

}  // namespace velk::converter
