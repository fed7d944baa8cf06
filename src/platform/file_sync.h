// Forcing written files and directory entries out to the disk, for programs
// that must not act on data that a crash could still lose.
#pragma once

#include <string>

namespace velk::platform {

/// Flushes a native file or directory to the disk (fsync). Syncing a
/// directory makes the renames and deletions inside it durable.
[[nodiscard]] bool SyncToDisk(const std::string& nativePath);

}  // namespace velk::platform
