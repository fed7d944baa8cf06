#include "converter/range_writer.h"

#include <signal.h>

#include <system_error>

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
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    // No thread: every batch is written before Submit returns.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread_.joinable();
}

void RangeWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;
    lock.unlock();
    bool ok = file_.WriteRangesAt(offset_, batch_);
    lock.lock();
    if (!ok) failed_ = true;
    busy_ = false;
    changed_.notify_all();
  }
}

bool RangeWriter::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return !failed_;
}

bool RangeWriter::Submit(int64_t offset, std::vector<platform::ByteRange>& ranges) {
  if (!thread_.joinable() && !Start()) return Write(offset, ranges);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (failed_) {
      ranges.clear();
      return false;
    }
    batch_.swap(ranges);
    offset_ = offset;
    busy_ = true;
  }
  ranges.clear();  // the batch before, written; its room is used again
  changed_.notify_all();
  return true;
}

bool RangeWriter::Write(int64_t offset, std::vector<platform::ByteRange>& ranges) {
  bool ok = Wait() && file_.WriteRangesAt(offset, ranges);
  ranges.clear();
  if (!ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
  }
  return ok;
}

}  // namespace velk::converter
