// What is at a native path the user named (a setting, a URL's file), for
// checks before a run needs it; the Disk works on the programs' own names.
#pragma once

#include <string>

#include "platform/disk.h"

namespace velk::platform {

enum class PathKind {
  kMissing,    ///< nothing under the name
  kRegular,    ///< a regular file
  kDirectory,  ///< a directory
  kOther,      ///< anything else (a FIFO, a device; a link, not followed)
  kUnknown,    ///< the name cannot be looked at (no permission, a loop)
};

struct PathStatus {
  PathKind kind = PathKind::kUnknown;
  unsigned permissions = 0;  ///< the mode's permission bits (07777)
};

/// What is at `native`; `links` says whether a link counts as what it
/// points to (kFollow) or as a link (kRefuse, then kOther).
PathStatus StatusOf(const std::string& native, Links links);

/// True when this process may read the file at `native`.
bool MayRead(const std::string& native);

/// The process's current directory, native and absolute; "/" when it
/// cannot be told.
std::string WorkingDirectory();

}  // namespace velk::platform
