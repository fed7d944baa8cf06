// fsync of native files and directories.
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/retry.h"

namespace velk::platform {

bool SyncToDisk(const std::string& nativePath) {
  // Reading is enough for fsync, and a directory cannot be opened for writing.
  int fd = RetryOnInterrupt([&] { return open(nativePath.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  // close stands first so that it runs even after a failed fsync.
  return (close(fd) == 0) && ok;
}

}  // namespace velk::platform
