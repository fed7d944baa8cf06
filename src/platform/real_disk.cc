// RealDisk: POSIX file services behind the Disk interface, with a buffered
// File so that block-sized reads and writes do not each cost a system call.
#include "platform/real_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/dos_path.h"
#include "platform/file_sync.h"
#include "platform/io_buffer.h"

namespace velk::platform {
namespace {

// ReplaceFile's temporary name for NAME: ".NAME.", eight hexadecimal digits
// and ".tmp".
std::string TemporaryName(const std::string& name, unsigned random) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", random);
  return "." + name + "." + suffix + ".tmp";
}

bool IsTemporaryName(std::string_view name, std::string_view entry) {
  constexpr size_t kDigits = 8;
  if (entry.size() != name.size() + kDigits + 6 || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.' ||
      !entry.ends_with(".tmp")) {
    return false;
  }
  std::string_view digits = entry.substr(name.size() + 2, kDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr size_t kReadCache = 1 << 20;
constexpr size_t kWriteBuffer = 1 << 20;
constexpr int kMaxRanges = 1024;  // IOV_MAX on Linux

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

class RealFile : public File {
 public:
  RealFile(int fd, bool append) : fd_(fd), append_(append) {
    struct stat st;
    size_ = (fstat(fd, &st) == 0) ? st.st_size : 0;
  }
  ~RealFile() override {
    if (fd_ >= 0) {
      // A file dropped without Close still gets its data; the failure, if
      // any, is then unreportable.
      (void)Close();
    }
  }

  int64_t Size() override { return size_; }

  int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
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
      ssize_t r;
      do {
        r = pread(fd_, cache_.data(), fill, pos);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return -1;
      cstart_ = pos;
      clen_ = static_cast<size_t>(r);
      if (r == 0) break;
    }
    return static_cast<int64_t>(done);
  }

  bool WriteAt(int64_t offset, const void* data, size_t n) override {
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
  bool WriteRangesAt(int64_t offset, std::span<const ByteRange> ranges) override {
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

  bool Close() override {
    if (fd_ < 0) return ok_;
    bool flushed = FlushWrites();
    if (close(fd_) != 0) ok_ = false;
    fd_ = -1;
    return flushed && ok_;
  }

 private:
  bool FlushWrites() {
    if (wlen_ == 0) return ok_;
    if (!WriteAll(fd_, wbuf_.data(), wlen_, wstart_)) ok_ = false;
    wlen_ = 0;
    return ok_;
  }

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

std::string ProcessCwd() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

bool IsRegular(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> ListNativeDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  return names;
}

RealDisk::RealDisk() : cwd_(ProcessCwd()) {}
RealDisk::RealDisk(std::string cwd) : cwd_(std::move(cwd)) {}

std::string RealDisk::NativePath(std::string_view dosPath) {
  return ResolveDosPath(dosPath, cwd_, ListNativeDir);
}

std::unique_ptr<File> RealDisk::OpenFile(std::string_view dosPath, OpenMode mode, Links links) {
  const std::string native = NativePath(dosPath);
  int flags = O_CLOEXEC | (links == Links::kFollow ? 0 : O_NOFOLLOW);
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    fd = open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<RealFile>(fd, mode == OpenMode::kAppend);
}

bool RealDisk::RegularFileExists(std::string_view dosPath, Links links) {
  if (links == Links::kFollow) return IsRegular(NativePath(dosPath));
  struct stat st;
  return lstat(NativePath(dosPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

class DirectoryLock : public Lock {
 public:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  ~DirectoryLock() override { close(fd_); }  // closing the last descriptor releases the lock

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Lock> RealDisk::LockDirectory(std::string_view dosDir, bool* held) {
  *held = false;
  int fd;
  do {
    fd = open(NativePath(dosDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *held = errno == EWOULDBLOCK;
    close(fd);
    return nullptr;
  }
  return std::make_unique<DirectoryLock>(fd);
}

bool RealDisk::DirectoryExists(std::string_view dosPath) {
  return IsDirectory(NativePath(dosPath));
}

bool RealDisk::HasFiles(std::string_view dosDir) {
  std::string dir = NativePath(dosDir);
  std::optional<std::vector<std::string>> names = ListNativeDir(dir);
  if (!names) return false;
  for (const std::string& n : *names) {
    if (IsRegular(dir + "/" + n)) return true;
  }
  return false;
}

bool RealDisk::DeleteFiles(std::string_view dosDir) {
  std::string dir = NativePath(dosDir);
  std::optional<std::vector<std::string>> names = ListNativeDir(dir);
  if (!names) return false;
  bool all = true;
  for (const std::string& n : *names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // A link is removed as a link; what it points to is never touched.
    bool file = S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && IsRegular(path));
    if (file && unlink(path.c_str()) != 0) all = false;
  }
  return all;
}

bool RealDisk::DeleteFile(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  return IsRegular(native) && unlink(native.c_str()) == 0;
}

bool RealDisk::MakeDir(std::string_view dosPath) {
  return mkdir(NativePath(dosPath).c_str(), 0777) == 0;
}

bool RealDisk::RemoveDir(std::string_view dosPath) {
  return rmdir(NativePath(dosPath).c_str()) == 0;
}

bool RealDisk::ChangeDir(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  if (!IsDirectory(native)) return false;
  cwd_ = native;
  return true;
}

std::optional<FileIdentity> RealDisk::Identity(std::string_view dosPath) {
  struct stat st;
  if (stat(NativePath(dosPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modifiedNanoseconds =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

bool RealDisk::ReplaceFile(std::string_view dosPath, std::string_view contents) {
  std::string native = NativePath(dosPath);
  size_t slash = native.rfind('/');
  std::string dir = slash == 0 ? "/" : native.substr(0, slash);
  // A fresh name that nobody can guess, created exclusively: a file or a
  // link planted under it is never opened or written through.
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/" + TemporaryName(native.substr(slash + 1), random());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, contents.data(), contents.size(), 0) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(temp.c_str(), native.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The rename is durable only once the directory is.
  return SyncToDisk(dir);
}

void RealDisk::RemoveReplaceLeftovers(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  size_t slash = native.rfind('/');
  std::string dir = slash == 0 ? "/" : native.substr(0, slash);
  std::string name = native.substr(slash + 1);
  std::optional<std::vector<std::string>> entries = ListNativeDir(dir);
  if (!entries) return;
  for (const std::string& entry : *entries) {
    if (IsTemporaryName(name, entry)) (void)unlink((dir + "/" + entry).c_str());
  }
}

bool RealDisk::Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  return rename(NativePath(fromDosPath).c_str(), NativePath(toDosPath).c_str()) == 0;
}

}  // namespace velk::platform
