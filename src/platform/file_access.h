// What the user running this process may do with a path, for a check of a
// setup before a run needs it.
#pragma once

#include <string>

namespace velk::platform {

/// Empty when `nativeDir` is a directory this process may create and remove
/// files in, else what is wrong ("does not exist", "is not a directory",
/// "is not writable by user NAME").
std::string DirectoryWriteFault(const std::string& nativeDir);

/// The name of the user this process runs as (its uid in digits when the
/// user database has none).
std::string CurrentUserName();

}  // namespace velk::platform
