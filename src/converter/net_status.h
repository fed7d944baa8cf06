// The host's net status, conference entry by conference entry: read from
// NETFLAGS.DAT, or from the bytes behind the message data when the packet
// has no such file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "converter/run.h"
#include "platform/disk.h"

namespace velk::converter {

/// Flags 0 to m; flag k (from 1) is set when byte k of the net-status bytes
/// is not 0. Flag 0 and any index past the end are never set.
class NetStatusTable {
 public:
  /// Sizes the table to `length` flags besides flag 0, keeping at most
  /// `kept` of them: flags that no query can reach are not stored.
  void Reset(int64_t length, int64_t kept);
  /// Sets flag k (from 1) when `byte` is not 0; k past the kept flags is dropped.
  void Take(int64_t k, uint8_t byte);
  /// Sets the flags 1, 2, ... from the bytes of a string.
  void TakeAll(std::string_view bytes);
  /// True when flag k is set.
  bool IsSet(int64_t k) const;
  /// m: the number of net-status bytes the table was built from.
  int64_t Length() const { return length_; }

 private:
  std::vector<bool> flags_;  // index 0 is flag 0
  int64_t length_ = 0;
};

/// Fills the table on an inbound run. Returns false when the packet carries
/// no net status: the three error lines are then reported and the caller
/// ends the run with errorlevel 2. `messageDataEnd` is the DOS position E.
/// Only flags up to ConferenceCount + 1 are kept, the highest index asked.
[[nodiscard]] bool LoadNetStatus(RunContext& run, platform::File& messages, int64_t messageDataEnd,
                                 NetStatusTable* table);

}  // namespace velk::converter
