// RealFile: reads through a page-aligned cache, writes gathered in a buffer
// or sent straight from the caller's memory.
#include "platform/real_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/retry.h"

namespace velk::platform {
namespace {

constexpr size_t kReadCache = 1 << 20;
constexpr size_t kWriteBuffer = 1 << 20;
constexpr int kMaxRanges = 1024;  // IOV_MAX on Linux

}  // namespace

bool WriteAll(int fd, const char* data, size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return true;
}

RealFile::RealFile(int fd, bool append) : fd_(fd), append_(append) {
  struct stat st;
  size_ = (fstat(fd, &st) == 0) ? st.st_size : 0;
}

RealFile::~RealFile() {
  if (fd_ >= 0) {
    // A file dropped without Close still gets its data; the failure, if
    // any, is then unreportable.
    (void)CloseDescriptor();
  }
}

int64_t RealFile::ReadAt(int64_t offset, void* buffer, size_t n) {
  if (fd_ < 0 || offset < 0) return -1;
  if (wlen_ > 0 && offset < wstart_ + static_cast<int64_t>(wlen_) &&
      offset + static_cast<int64_t>(n) > wstart_) {
    if (!FlushWrites()) return -1;
  }
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    int64_t pos = offset + static_cast<int64_t>(done);
    if (pos >= size_) break;
    if (pos >= cstart_ && pos < cstart_ + static_cast<int64_t>(clen_)) {
      size_t avail = static_cast<size_t>(cstart_ + static_cast<int64_t>(clen_) - pos);
      size_t take = std::min(avail, n - done);
      std::memcpy(out + done, cache_.data() + (pos - cstart_), take);
      done += take;
      continue;
    }
    size_t want = n - done;
    if (want >= kReadCache) {
      // Large reads bypass the cache.
      ssize_t r = pread(fd_, out + done, want, pos);
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
      continue;
    }
    // No bigger than the file: most files read in small pieces are small,
    // and a fresh buffer costs its pages.
    size_t fill = static_cast<size_t>(std::min<int64_t>(kReadCache, size_ - pos));
    cache_.Grow(fill);
    ssize_t r = RetryOnInterrupt([&] { return pread(fd_, cache_.data(), fill, pos); });
    if (r < 0) return -1;
    cstart_ = pos;
    clen_ = static_cast<size_t>(r);
    if (r == 0) break;
  }
  return static_cast<int64_t>(done);
}

bool RealFile::WriteAt(int64_t offset, const void* data, size_t n) {
  if (fd_ < 0 || offset < 0) return false;
  if (append_) {
    // Appended lines (the log) go out at once, so a killed run keeps them.
    if (!WriteAll(fd_, static_cast<const char*>(data), n, size_)) return ok_ = false;
    size_ += static_cast<int64_t>(n);
    return true;
  }
  // Cached bytes under the write would go stale.
  if (clen_ > 0 && offset < cstart_ + static_cast<int64_t>(clen_) &&
      offset + static_cast<int64_t>(n) > cstart_) {
    clen_ = 0;
  }
  const char* in = static_cast<const char*>(data);
  int64_t wend = wstart_ + static_cast<int64_t>(wlen_);
  bool inside = wlen_ > 0 && offset >= wstart_ && offset <= wend;
  if (!inside) {
    if (!FlushWrites()) return false;
    wstart_ = offset;
  }
  size_t at = static_cast<size_t>(offset - wstart_);
  // The buffer only grows, so its bytes are zeroed once, not on every
  // write; it doubles up to its full size, so a small file costs little.
  if (at + n > wbuf_.size()) {
    size_t full = kWriteBuffer + kWriteBuffer / 8;
    wbuf_.resize(std::max({at + n, std::min(full, 2 * wbuf_.size()), size_t{4096}}));
  }
  std::memcpy(wbuf_.data() + at, in, n);
  wlen_ = std::max(wlen_, at + n);
  size_ = std::max(size_, offset + static_cast<int64_t>(n));
  if (wlen_ >= kWriteBuffer) return FlushWrites();
  return true;
}

// Straight from the caller's memory with pwritev: no copy into the write
// buffer.
bool RealFile::WriteRangesAt(int64_t offset, std::span<const ByteRange> ranges) {
  if (fd_ < 0 || offset < 0 || append_) return File::WriteRangesAt(offset, ranges);
  if (!FlushWrites()) return false;
  size_t total = 0;
  for (const ByteRange& r : ranges) total += r.size;
  if (clen_ > 0 && offset < cstart_ + static_cast<int64_t>(clen_) &&
      offset + static_cast<int64_t>(total) > cstart_) {
    clen_ = 0;
  }
  iovec vec[kMaxRanges];
  size_t next = 0;  // first range not yet in `vec`
  size_t skip = 0;  // bytes of ranges[next - count] written already
  int64_t at = offset;
  while (next < ranges.size()) {
    int count = 0;
    size_t first = next;
    size_t batch = 0;
    for (; next < ranges.size() && count < kMaxRanges; ++next) {
      const char* base = static_cast<const char*>(ranges[next].data);
      size_t len = ranges[next].size;
      if (next == first) {
        base += skip;
        len -= skip;
      }
      vec[count++] = iovec{const_cast<char*>(base), len};
      batch += len;
    }
    if (batch == 0) {
      skip = 0;
      continue;
    }
    ssize_t w = pwritev(fd_, vec, count, at);
    if (w < 0) {
      if (errno == EINTR) {
        next = first;
        continue;
      }
      return ok_ = false;
    }
    if (w == 0) return ok_ = false;
    at += w;
    // A short write: go on from the first range not written whole.
    size_t left = static_cast<size_t>(w);
    size_t i = 0;
    while (i < static_cast<size_t>(count) && left >= vec[i].iov_len) left -= vec[i++].iov_len;
    if (i < static_cast<size_t>(count)) {
      skip = (i == 0 ? skip : 0) + left;
      next = first + i;
    } else {
      skip = 0;
    }
  }
  size_ = std::max(size_, at);
  return true;
}

bool RealFile::Close() { return CloseDescriptor(); }

bool RealFile::CloseDescriptor() {
  if (fd_ < 0) return ok_;
  bool flushed = FlushWrites();
  if (close(fd_) != 0) ok_ = false;
  fd_ = -1;
  return flushed && ok_;
}

bool RealFile::FlushWrites() {
  if (wlen_ == 0) return ok_;
  if (!WriteAll(fd_, wbuf_.data(), wlen_, wstart_)) ok_ = false;
  wlen_ = 0;
  return ok_;
}

}  // namespace velk::platform
