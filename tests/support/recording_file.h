// A File kept in a string that notes the thread and the size of each
// vectored write and can be made to fail from a given one on.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"

namespace velk::test_support {

class RecordingFile : public platform::File {
 public:
  /// The `failAt`-th call of WriteRangesAt (from 1) and all after it fail;
  /// 0: none does.
  explicit RecordingFile(int failAt = 0) : failAt_(failAt) {}
  int64_t Size() override { return static_cast<int64_t>(bytes.size()); }
  int64_t ReadAt(int64_t, void*, size_t) override { return -1; }
  bool WriteAt(int64_t offset, const void* data, size_t n) override {
    if (bytes.size() < static_cast<size_t>(offset) + n) bytes.resize(offset + n, '.');
    bytes.replace(static_cast<size_t>(offset), n, static_cast<const char*>(data), n);
    return true;
  }
  bool WriteRangesAt(int64_t offset, std::span<const platform::ByteRange> ranges) override {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.push_back(std::this_thread::get_id());
    size_t total = 0;
    for (const platform::ByteRange& r : ranges) total += r.size;
    sizes.push_back(total);
    if (failAt_ != 0 && static_cast<int>(threads.size()) >= failAt_) return false;
    return File::WriteRangesAt(offset, ranges);
  }
  bool Close() override { return true; }

  std::string bytes;
  std::vector<std::thread::id> threads;  ///< of each WriteRangesAt call
  std::vector<size_t> sizes;             ///< the bytes of each, made or not

 private:
  std::mutex mutex_;
  int failAt_;
};

}  // namespace velk::test_support
