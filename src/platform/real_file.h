// RealFile: an open Linux file behind the File interface, buffered so that
// block-sized reads and writes do not each cost a system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/disk.h"
#include "platform/io_buffer.h"

namespace velk::platform {

/// Writes all n bytes at offset, retrying short and interrupted writes.
[[nodiscard]] bool WriteAll(int fd, const char* data, size_t n, int64_t offset);

class RealFile : public File {
 public:
  /// Takes over the descriptor of a regular file. With `append` every write
  /// goes to the end at once, unbuffered.
  RealFile(int fd, bool append);
  ~RealFile() override;

  int64_t Size() override { return size_; }
  int64_t ReadAt(int64_t offset, void* buffer, size_t n) override;
  bool WriteAt(int64_t offset, const void* data, size_t n) override;
  bool WriteRangesAt(int64_t offset, std::span<const ByteRange> ranges) override;
  bool Close() override;

 private:
  // Close's work, which the destructor calls too: no virtual call there.
  bool CloseDescriptor();
  bool FlushWrites();

  int fd_;
  bool append_;
  bool ok_ = true;
  int64_t size_ = 0;
  IoBuffer cache_;
  int64_t cstart_ = 0;
  size_t clen_ = 0;
  std::vector<char> wbuf_;
  size_t wlen_ = 0;  // bytes of wbuf_ in use
  int64_t wstart_ = 0;
};

}  // namespace velk::platform
