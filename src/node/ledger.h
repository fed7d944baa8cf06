// The ledger of packets already converted: a host QWK packet served again
// (packed anew or not), or a node QWK packet left behind, must never cross
// twice. Entries are fingerprints of message files; older ledgers hold
// those of whole packets, which still count. An entry may carry the size
// its packet's listing gave the message file, on a line of its own behind
// it: a packet whose message file has another size cannot be that one, so
// it need not be read to be told new. Kept in the run directory as text
// lines, rewritten beside and renamed, only by the velk-node that holds the
// directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/disk.h"

namespace velk::node {

/// The ledger file's name in the run directory.
inline constexpr char kLedgerName[] = "velk-node.ledger";
/// Entries kept: the newest, once there are more.
inline constexpr size_t kLedgerEntries = 1000;

/// The fingerprint of a file's bytes (common's: XXH3's 128-bit hash)
/// as 32 hexadecimal digits, as InspectPacket gives a member's; empty when
/// it cannot be read.
std::string Fingerprint(platform::File& file);

class Ledger {
 public:
  /// Reads the ledger; a missing one is empty. A damaged one counts as
  /// empty too, and Load says so in `*damaged`.
  void Load(platform::Disk& disk, bool* damaged);
  bool Has(std::string_view fingerprint) const;
  /// False only when every entry carries its message file's size and none
  /// is `memberSize` (-1: unknown): then no entry can be the packet's.
  bool MayHold(int64_t memberSize) const;
  /// Adds an entry (`kind`: 'H' host packet, 'N' node packet), with its
  /// message file's size when known (not -1), and writes the ledger; false
  /// when it cannot be written.
  [[nodiscard]] bool Add(platform::Disk& disk, const std::string& fingerprint, char kind,
                         const platform::LocalTime& when, int64_t memberSize = -1);

 private:
  struct Entry {
    std::string line;      // "FINGERPRINT KIND YYYY-MM-DD HH:MM:SS"
    std::string sizeLine;  // its size line, empty when it has none
    int64_t size = -1;
  };
  std::vector<Entry> entries_;
};

}  // namespace velk::node
