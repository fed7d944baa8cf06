// A file that stands for the tail of a longer one: a REP packet's member
// appended to holds only what this run adds, but the conversion writes it
// at the offsets of the whole member, which the earlier bytes, left packed,
// come before.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/disk.h"

namespace velk::converter {

class OffsetFile : public platform::File {
 public:
  /// `inner` holds the bytes from `base` on; `before` are the earlier
  /// bytes just before `base` that reads may ask for (the last of them).
  OffsetFile(std::unique_ptr<platform::File> inner, int64_t base, std::string before)
      : inner_(std::move(inner)), base_(base), before_(std::move(before)) {}

  int64_t Size() override { return base_ + inner_->Size(); }
  int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
    if (offset >= base_) return inner_->ReadAt(offset - base_, buffer, n);
    // Only the earlier bytes it was given, and not across into its own.
    const int64_t from = base_ - static_cast<int64_t>(before_.size());
    if (offset < from || offset + static_cast<int64_t>(n) > base_) return -1;
    std::memcpy(buffer, before_.data() + (offset - from), n);
    return static_cast<int64_t>(n);
  }
  bool WriteAt(int64_t offset, const void* data, size_t n) override {
    return offset >= base_ && inner_->WriteAt(offset - base_, data, n);
  }
  bool WriteRangesAt(int64_t offset, std::span<const platform::ByteRange> ranges) override {
    return offset >= base_ && inner_->WriteRangesAt(offset - base_, ranges);
  }
  bool Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<platform::File> inner_;
  int64_t base_;
  std::string before_;
};

}  // namespace velk::converter
