// Writes batches of memory ranges to a file on a thread of its own, one
// batch at a time, so the walk reads and rewrites the next piece of the
// message file while the kernel copies the last one out.
#pragma once

#include <condition_variable>
#include <cstdint>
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
  /// Waits for the batch in flight.
  ~RangeWriter();

  /// Waits for the batch in flight, then starts writing `ranges` at
  /// `offset` in the background; `ranges` comes back empty. The memory they
  /// name must stay as it is until the next Submit, Write or Wait returns.
  /// False, and nothing started, once a write has failed.
  bool Submit(int64_t offset, std::vector<platform::ByteRange>& ranges);
  /// Waits for the batch in flight, then writes `ranges` at `offset` before
  /// it returns (no thread is started for a walk of one batch); `ranges`
  /// comes back empty. False once any write has failed.
  bool Write(int64_t offset, std::vector<platform::ByteRange>& ranges);
  /// Waits for the batch in flight; false once any write has failed.
  bool Wait();

 private:
  void Loop();
  // With every signal blocked, so signals reach the thread that handles
  // them; false when no thread could be made.
  bool Start();

  platform::File& file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::ByteRange> batch_;
  int64_t offset_ = 0;
  bool busy_ = false;  // a batch waits or is being written
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace velk::converter
