/*
 * Numbers batches with tickets from 1 up and finishes them in that order, whether the background
 * thread or the caller writes them. One mutex guards the counters, queue and stop flag but is
 * released during file output, and one condition variable signals changes both ways. The first
 * failure is kept and stops later output.
 */
#include "converter/range_writer.h"

#include "platform/quiet_thread.h"

namespace velk::converter {

RangeWriter::~RangeWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool RangeWriter::Start() {
  // No thread: every batch is written before Submit returns.
  thread_ = platform::StartQuietThread([this] { Loop(); });
  return thread_.joinable();
}

void RangeWriter::WriteBatch(Batch& batch, int64_t ticket) {
  bool skip;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    skip = firstFailed_ != 0;  // nothing is written behind a failed batch
  }
  bool ok = skip || file_.WriteRangesAt(batch.offset, batch.ranges);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ok && firstFailed_ == 0) firstFailed_ = ticket;
  // If ticket 2 of 3 fails, batch 3 is skipped, yet done_ still reaches 3, so WaitFor(3) returns
  // instead of hanging.
  done_ = ticket;
  changed_.notify_all();
}

void RangeWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || stop_; });
    if (queue_.empty()) return;  // stopped, everything written
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    // Batches are queued in ticket order and finished one at a time, so the front one follows
    // done_.
    int64_t ticket = done_ + 1;
    lock.unlock();
    WriteBatch(batch, ticket);
    lock.lock();
  }
}

int64_t RangeWriter::Submit(int64_t offset, std::vector<platform::ByteRange>& ranges) {
  Batch batch{offset, std::move(ranges)};
  ranges.clear();
  const bool threaded = thread_.joinable() || Start();
  int64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tickets start at 1, so 0 means refused; the caller's ranges are already emptied.
    if (firstFailed_ != 0) return 0;
    ticket = ++queued_;
    if (threaded) queue_.push_back(std::move(batch));
  }
  if (threaded) {
    changed_.notify_all();
  } else {
    WriteBatch(batch, ticket);
  }
  return ticket;
}

void RangeWriter::WaitFor(int64_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_ >= ticket; });
}

int64_t RangeWriter::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

int64_t RangeWriter::FirstFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return firstFailed_;
}

bool RangeWriter::Write(int64_t offset, std::vector<platform::ByteRange>& ranges) {
  int64_t ticket;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once nothing is outstanding the background thread is idle, so the write below cannot
    // overtake a queued batch.
    changed_.wait(lock, [this] { return done_ == queued_; });
    if (firstFailed_ != 0) {
      ranges.clear();
      return false;
    }
    ticket = ++queued_;
  }
  Batch batch{offset, std::move(ranges)};
  ranges.clear();
  WriteBatch(batch, ticket);
  return FirstFailed() == 0;
}

}  // namespace velk::converter
