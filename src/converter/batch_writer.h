// Where the message walk hands its writes: batches of memory ranges, each
// written in order at its offset. RangeWriter writes them on a thread of
// its own; a test writer may write each only when the walk waits for it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/disk.h"

namespace velk::converter {

class BatchWriter {
 public:
  virtual ~BatchWriter() = default;
  /// Queues `ranges` to be written at `offset` and returns the batch's
  /// ticket (1, 2, ...); `ranges` comes back empty. The memory they name
  /// must stay as it is until the batch is waited for. Once a write is
  /// known to have failed: 0, and nothing queued.
  virtual int64_t Submit(int64_t offset, std::vector<platform::ByteRange>& ranges) = 0;
  /// Waits until the batch of `ticket` and every one before it are written
  /// (or failed).
  virtual void WaitFor(int64_t ticket) = 0;
  /// The batches written so far, in ticket order, without waiting.
  virtual int64_t Done() = 0;
  /// The ticket of the first batch whose write failed; 0 when none has.
  virtual int64_t FirstFailed() = 0;
  /// Writes everything queued, then `ranges` at `offset`, before it
  /// returns; `ranges` comes back empty. False when it or any write before
  /// failed.
  virtual bool Write(int64_t offset, std::vector<platform::ByteRange>& ranges) = 0;
};

}  // namespace velk::converter
