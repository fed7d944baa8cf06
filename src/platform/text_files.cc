/*
 * Reads a file whole, up to a byte limit, or appends lines to one. Both ways in go through
 * OpenRegular, which returns a blocking descriptor on a regular file, or -1 with the error text
 * already set. An AppendOnlyFile keeps its descriptor until destroyed; ReadWholeFile closes its
 * own before returning.
 */
#include "platform/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::platform {
namespace {

// Opens a file without waiting (a FIFO with no other end would block the
// open) and keeps it only when it is a regular file; -1 and `error` else.
int OpenRegular(const std::string& path, int flags, std::string_view what, std::string* error) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  // ENXIO: a FIFO no one reads.
  if (fd < 0 && errno != ENXIO) {
    *error = "cannot open " + std::string(what) + " " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  // A negative fd here can only mean ENXIO, so it shares the message for non-regular files.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    *error = std::string(what) + " " + path + " is not a regular file";
    return -1;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::Open(const std::string& native,
                                                     std::string_view what, std::string* error) {
  int fd = OpenRegular(native, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, what, error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<AppendOnlyFile>(new AppendOnlyFile(fd));
}

AppendOnlyFile::~AppendOnlyFile() { close(fd_); }

void AppendOnlyFile::Line(std::string_view text) {
  std::string line(text);
  // Joined first, so that a single O_APPEND write carries text and line end together.
  line += '\n';
  (void)!write(fd_, line.data(), line.size());
}

WholeRead ReadWholeFile(const std::string& native, size_t limit, std::string_view what,
                        std::string* out, std::string* error) {
  int fd = OpenRegular(native, O_RDONLY, what, error);
  if (fd < 0) return WholeRead::kFailed;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = "cannot read " + native + ": " + std::strerror(errno);
    // Checked before appending, counting what `out` already held: with limit 5000 and 4096 bytes
    // in, a read of 1000 makes 5096, so `out` stays at 4096.
    if (n <= 0 || out->size() + static_cast<size_t>(n) > limit) {
      close(fd);
      return n == 0 ? WholeRead::kRead : n < 0 ? WholeRead::kFailed : WholeRead::kTooLarge;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace velk::platform
