// A buffer for large reads and writes, aligned to a page. The kernel copies
// between the page cache and a user buffer at about half the speed when
// the buffer is not aligned to at least 64 bytes (malloc gives 16), so
// every buffer a file's bulk goes through is one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace velk::platform {

class IoBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  IoBuffer() = default;
  explicit IoBuffer(size_t size) { Grow(size); }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

  /// At least `size` bytes; what the buffer held is not kept when it grows.
  void Grow(size_t size) {
    if (size <= size_) return;
    size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    void* p = std::aligned_alloc(kAlignment, rounded);
    if (p == nullptr) throw std::bad_alloc();
    data_.reset(static_cast<uint8_t*>(p));
    size_ = rounded;
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> data_;
  size_t size_ = 0;
};

}  // namespace velk::platform
