// fsync of native files and directories.
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velk::platform {

bool SyncToDisk(const std::string& nativePath) {
  int fd;
  do {
    fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  return (close(fd) == 0) && ok;
}

}  // namespace velk::platform
