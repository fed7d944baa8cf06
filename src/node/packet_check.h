// What velk-node looks at inside a packet before it trusts it: whether it
// is an archive at all, and how many messages one member holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/disk.h"

namespace velk::node {

struct PacketFacts {
  bool archive = false;    ///< every member header of the file could be read
  bool hasMember = false;  ///< the member asked for is there
  int64_t messages = -1;   ///< messages in the member asked for, -1 when unknown
};

/// Lists the archive in `file` and counts the messages of its member
/// `member` (found case-blind; a QWK message file: a 128-byte header block,
/// then messages whose first block gives their length in blocks).
PacketFacts InspectPacket(platform::File& file, std::string_view member);

}  // namespace velk::node
