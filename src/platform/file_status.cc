/*
 * Asks the system afresh on each call, so an answer tells only how things stood at that moment.
 */
#include "platform/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace velk::platform {

PathStatus StatusOf(const std::string& native, Links links) {
  struct stat st;
  const int rc = links == Links::kFollow ? stat(native.c_str(), &st) : lstat(native.c_str(), &st);
  // Only ENOENT counts as missing, which with kFollow includes a link to nothing; a file standing
  // where a directory is needed gives ENOTDIR and so kUnknown.
  if (rc != 0) return {errno == ENOENT ? PathKind::kMissing : PathKind::kUnknown, 0};
  const PathKind kind = S_ISREG(st.st_mode)   ? PathKind::kRegular
                        : S_ISDIR(st.st_mode) ? PathKind::kDirectory
                                              : PathKind::kOther;
  return {kind, static_cast<unsigned>(st.st_mode & 07777)};
}

bool MayRead(const std::string& native) { return access(native.c_str(), R_OK) == 0; }

std::string WorkingDirectory() {
  // Given a null buffer, getcwd allocates the path with malloc, hence the free.
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? cwd.get() : "/";
}

}  // namespace velk::platform
