/*
 * Maps files through descriptors that are closed once the mapping is made, since a mapping lasts
 * without one. Each class keeps address and length as a pair, null and zero while nothing is
 * mapped, and unmaps by that pair. Reading uses a private mapping, writing a shared one, without
 * which the stored bytes would not reach the file.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::platform {

ReadMapping::~ReadMapping() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool ReadMapping::Open(const std::string& path, std::string* reason) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  // mmap refuses a length of 0, so an empty file succeeds with a null address.
  if (ok && st.st_size > 0) {
    void* at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ok = at != MAP_FAILED;
    if (ok) {
      data_ = static_cast<unsigned char*>(at);
      size_ = static_cast<size_t>(st.st_size);
    }
  }
  if (!ok) *reason = std::strerror(errno);
  close(fd);
  return ok;
}

WriteMapping::~WriteMapping() { Close(); }

bool WriteMapping::Open(const std::string& path, size_t size, std::string* reason) {
  Close();
  if (size == 0) return true;
  // A mapping to write needs the file open for reading too.
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  const int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
  void* at = rc == 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  // posix_fallocate returns its error instead of setting errno; mmap's errno is saved before close
  // can change it.
  const int error = rc != 0 ? rc : errno;
  close(fd);
  if (at == MAP_FAILED) {
    *reason = std::strerror(error);
    return false;
  }
  data_ = static_cast<unsigned char*>(at);
  size_ = size;
  return true;
}

void WriteMapping::Close() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace velk::platform
