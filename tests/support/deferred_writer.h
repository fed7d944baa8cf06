// A BatchWriter for tests that writes each batch only when the walk waits
// for it (or writes the last one), never sooner: memory the walk rewrote
// before it waited for the batch that names it goes out changed, every
// time, so a missing wait fails a test deterministically.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "converter/batch_writer.h"
#include "platform/disk.h"

namespace velk::test_support {

class DeferredWriter : public converter::BatchWriter {
 public:
  explicit DeferredWriter(platform::File& file) : file_(file) {}

  int64_t Submit(int64_t offset, std::vector<platform::ByteRange>& ranges) override {
    if (firstFailed_ != 0) {
      ranges.clear();
      return 0;
    }
    pending_.push_back({offset, std::move(ranges)});
    ranges.clear();
    return ++queued_;
  }
  void WaitFor(int64_t ticket) override {
    while (done_ < ticket && !pending_.empty()) {
      Batch batch = std::move(pending_.front());
      pending_.pop_front();
      ++done_;
      if (firstFailed_ == 0 && !file_.WriteRangesAt(batch.offset, batch.ranges)) {
        firstFailed_ = done_;
      }
    }
  }
  int64_t Done() override { return done_; }
  int64_t FirstFailed() override { return firstFailed_; }
  bool Write(int64_t offset, std::vector<platform::ByteRange>& ranges) override {
    (void)Submit(offset, ranges);
    WaitFor(queued_);
    return firstFailed_ == 0;
  }
  /// Batches handed over, written or not.
  int64_t Submitted() const { return queued_; }

 private:
  struct Batch {
    int64_t offset;
    std::vector<platform::ByteRange> ranges;
  };
  platform::File& file_;
  std::deque<Batch> pending_;
  int64_t queued_ = 0;
  int64_t done_ = 0;
  int64_t firstFailed_ = 0;
};

}  // namespace velk::test_support
