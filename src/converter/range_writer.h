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

#include "converter/batch_writer.h"
#include "platform/disk.h"

namespace velk::converter {

class RangeWriter : public BatchWriter {
 public:
  explicit RangeWriter(platform::File& file) : file_(file) {}
  RangeWriter(const RangeWriter&) = delete;
  RangeWriter& operator=(const RangeWriter&) = delete;
  /// Writes what is queued first.
  ~RangeWriter() override;

  /// Written in the background; without a thread, before it returns.
  int64_t Submit(int64_t offset, std::vector<platform::ByteRange>& ranges) override;
  void WaitFor(int64_t ticket) override;
  int64_t Done() override;
  int64_t FirstFailed() override;
  /// No thread is started for a walk of one batch.
  bool Write(int64_t offset, std::vector<platform::ByteRange>& ranges) override;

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
