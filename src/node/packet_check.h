// What velk-node looks at inside a packet before it trusts it: whether it
// is an archive at all, and how many messages one member holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"

namespace velk::node {

struct PacketFacts {
  bool archive = false;    ///< every member header of the file could be read
  bool hasMember = false;  ///< the member asked for is there
  /// The member's size as the archive's listing gives it; -1 when it does not.
  int64_t memberSize = -1;
  /// Messages in the member asked for, votes not counted; -1 when unknown.
  int64_t messages = -1;
  /// The member's fingerprint as the ledger keeps it (the converter's hash
  /// of its bytes, 32 hexadecimal digits); empty when it cannot be read.
  std::string fingerprint;
  /// The whole file's fingerprint, taken from the same read; empty when it
  /// cannot be read or was not asked for.
  std::string packetFingerprint;
};

/// How far InspectPacket reads.
enum class Inspect {
  kList,   ///< the member list only (the archive's directory where it has one)
  kCount,  ///< the whole file once: counts and both fingerprints
};

/// Lists the archive in `file` and, with Inspect::kCount, counts the
/// messages of its member `member` (found case-blind; a QWK message file: a
/// 128-byte header block, then messages whose first block gives their
/// length in blocks; a vote is a header alone with status 'V'), takes the
/// member's fingerprint and the whole file's, in one sequential read.
PacketFacts InspectPacket(platform::File& file, std::string_view member,
                          Inspect depth = Inspect::kCount);

}  // namespace velk::node
