/*
 * Gathers crossing messages into batches on the caller's thread and passes them through a short,
 * bounded queue to one worker, which gives them to the section writer in the order they came. The
 * worker starts with the first batch handed over; without one, the caller writes each batch
 * itself. Finish hands over the last, partly filled batch, lets the worker drain the queue and
 * joins it.
 */
#include "converter/sections_aside.h"

#include <cstring>

#include "platform/quiet_thread.h"

namespace velk::converter {

void SectionsAside::Crossed(int64_t sourceOffset, int64_t repOffset, int16_t sourceConference,
                            int64_t repConference, const uint8_t* header, const AddedLines* added) {
  if (filling_.capacity() == 0) filling_.reserve(kBatch);
  Message& m = filling_.emplace_back();
  m.sourceOffset = sourceOffset;
  m.repOffset = repOffset;
  m.sourceConference = sourceConference;
  m.repConference = repConference;
  std::memcpy(m.header.data(), header, m.header.size());
  if (added != nullptr) m.added = *added;
  if (filling_.size() >= kBatch) Hand();
}

void SectionsAside::Write(std::vector<Message>& batch) {
  for (const Message& m : batch) {
    writer_.Crossed(m.sourceOffset, m.repOffset, m.sourceConference, m.repConference,
                    m.header.data(), m.added ? &*m.added : nullptr);
  }
  batch.clear();
}

void SectionsAside::Hand() {
  if (filling_.empty()) return;
  if (!started_) {
    started_ = true;
    // No thread: each batch is written as it is handed over.
    thread_ = platform::StartQuietThread([this] { Loop(); });
  }
  if (!thread_.joinable()) {
    Write(filling_);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds the walk back while two batches wait: with one being filled and one being written, at
  // most 4 x 512 = 2048 messages are in memory.
  changed_.wait(lock, [this] { return queue_.size() < kQueued; });
  queue_.push_back(std::move(filling_));
  filling_ = {};
  changed_.notify_all();
}

void SectionsAside::Loop() {
  std::vector<Message> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || stop_; });
      // Stop ends the loop only once the queue is empty, so batches handed over before Finish are
      // still written.
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();  // room for the next batch
    }
    Write(batch);
  }
}

void SectionsAside::Finish() {
  Hand();
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace velk::converter
