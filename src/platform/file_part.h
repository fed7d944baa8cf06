// A file read into memory up to a bound, so that a huge or hostile file
// costs no more than the bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"

namespace velk::platform {

/// What to do with a file longer than the bound.
enum class Longer {
  kRefuse,    ///< read nothing: kTooLong
  kKeepTail,  ///< read its last `limit` bytes
};

enum class PartRead {
  kRead,        ///< `*out` holds the whole file
  kTail,        ///< `*out` holds the last `limit` bytes of a longer file
  kCannotOpen,  ///< no regular file could be opened there (as `links` says)
  kTooLong,     ///< longer than the bound, with Longer::kRefuse
  kFailed,      ///< the size or the read failed, or fewer bytes came
};

/// Reads a file whole when it holds at most `limit` bytes, a longer one as
/// `longer` says. The file is only read, so its close loses nothing.
PartRead ReadFilePart(Disk& disk, std::string_view dosPath, Links links, int64_t limit,
                      Longer longer, std::string* out);

}  // namespace velk::platform
