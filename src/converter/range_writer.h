// Writes batches of memory ranges to a file on a thread of its own, in the
// order they are given, so the walk reads and rewrites the next pieces of
// the message file while the kernel copies the last ones out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/disk.h"

namespace velk::converter {

class RangeWriter {
 public:
  explicit RangeWriter(platform::File& file) : file_(file) {}
  RangeWriter(const RangeWriter&) = delete;
  RangeWriter& operator=(const RangeWriter&) = delete;
  /// Writes what is queued first.
  ~RangeWriter();

  /// Queues `ranges` to be written at `offset` in the background and
  /// returns the batch's ticket (1, 2, ...); `ranges` comes back empty. The
  /// memory they name must stay as it is until the batch is written. Once a
  /// write is known to have failed: 0, and nothing queued.
  int64_t Submit(int64_t offset, std::vector<platform::ByteRange>& ranges);
  /// Waits until the batch of `ticket` and every one before it are written
  /// (or failed).
  void WaitFor(int64_t ticket);
  /// The batches written so far, in ticket order, without waiting.
  int64_t Done();
  /// The ticket of the first batch whose write failed; 0 when none has.
  int64_t FirstFailed();
  /// Waits for everything queued, then writes `ranges` at `offset` before it
  /// returns (no thread is started for a walk of one batch); `ranges` comes
  /// back empty. False when it or any write before failed.
  bool Write(int64_t offset, std::vector<platform::ByteRange>& ranges);

 private:
  struct Batch {
    int64_t offset = 0;
    std::vector<platform::ByteRange> ranges;
  };
  void Loop();
  // With every signal blocked, so signals reach the thread that handles
  // them; false when no thread could be made.
  bool Start();
  // Writes a batch on the calling thread unless one before it failed.
  void WriteBatch(Batch& batch, int64_t ticket);

  platform::File& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  int64_t queued_ = 0;  // tickets given
  int64_t done_ = 0;    // batches written or failed, in ticket order
  int64_t firstFailed_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace velk::converter
